// The WebSocket transport in a small server of its own, built from the libraries (not the
// server binary), over a root-field table whose staff search waits at a gate: a test can
// hold operations in flight while its clients misbehave or go away, and read what the
// transport and the server do meanwhile. Every other query field throws; mutations have
// no rows.
//
//   GatedWsServer gated{32};
//   ASSERT_EQ(gated.Start(options), "");
//   ... send kGatedQuery on a connection to gated.port() ...
//   ASSERT_TRUE(gated.gate().WaitEntered(1));
//   gated.gate().Open();
#ifndef ATT_TESTS_SUPPORT_GATED_WS_SERVER_H_
#define ATT_TESTS_SUPPORT_GATED_WS_SERVER_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "graph/endpoint/endpoint.h"
#include "graph/endpoint/operation.h"
#include "graph/endpoint/websocket.h"
#include "graph/generated/executable_schema.h"
#include "pkg/http/message.h"
#include "pkg/http/server.h"
#include "pkg/workpool/workpool.h"

namespace att::e2e {

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int entered = 0;
  int cancelled = 0;  // left because the operation's context ended
  int left = 0;

  int Entered();
  bool WaitEntered(int n);  // up to 5 s
  bool WaitLeft(int n);     // up to 5 s
  void Open();
};

// The staff search returns a record with the e-mail it was given once the gate is open,
// or the error "cancelled" when its context ended first. The executable schema's root
// value must be the Gate (ExecutableSchema::Config::root).
std::span<const generated::RootField> GatedFields();

// A request body whose one field waits at the gate.
inline constexpr std::string_view kGatedQuery =
    R"({"query":"{ searchStaffByEmail(email: \"a@b.c\") { email } }"})";

class GatedWsServer {
 public:
  // A server whose handlers and operations run on a pool of `workers` threads.
  explicit GatedWsServer(size_t workers);
  ~GatedWsServer();  // Stop()
  GatedWsServer(const GatedWsServer&) = delete;
  GatedWsServer& operator=(const GatedWsServer&) = delete;

  // Builds the executable schema over GatedFields, the operation runner, the endpoint and
  // its WebSocket transport with `options`, and listens on a free port. `wrap`, when
  // given, is put around the endpoint's handler (to watch what it hands over). "" on
  // success, else what failed.
  std::string Start(const endpoint::WebSocketOptions& options, http::Middleware wrap = {});
  // Opens the gate, stops the server (its connections get one second to end) and
  // destroys it. Safe to call again.
  void Stop();

  Gate& gate() { return gate_; }
  int port() const { return port_; }
  // The server while it runs: from Start until Stop.
  http::Server& server() { return *server_; }

 private:
  Gate gate_;
  WorkPool pool_;
  std::unique_ptr<generated::ExecutableSchema> schema_;
  std::unique_ptr<endpoint::OperationRunner> runner_;
  std::unique_ptr<endpoint::GraphQLEndpoint> endpoint_;
  std::unique_ptr<endpoint::WebSocketTransport> transport_;
  std::unique_ptr<http::Server> server_;
  int port_ = 0;
};

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_GATED_WS_SERVER_H_
