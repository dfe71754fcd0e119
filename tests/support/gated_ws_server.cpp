/*
 * Runs a WebSocket GraphQL server whose staff search blocks on a Gate shared between the test and
 * the pool's threads. GatedSearch counts itself in, waits until the gate opens or its context
 * ends, counts itself out and completes the field; the Gate methods let the test follow those
 * counters under the same mutex. Start stacks schema, runner, endpoint, transport and server, each
 * built on the ones before, and Stop opens the gate before it stops the server.
 */
#include "tests/support/gated_ws_server.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

namespace att::e2e {

using namespace std::chrono_literals;

int Gate::Entered() {
  std::lock_guard<std::mutex> lock(mu);
  return entered;
}

bool Gate::WaitEntered(int n) {
  std::unique_lock<std::mutex> lock(mu);
  // The counters only grow, so n is a total since the gate was made, and a count already reached
  // returns at once.
  return cv.wait_for(lock, 5s, [&] { return entered >= n; });
}

bool Gate::WaitLeft(int n) {
  std::unique_lock<std::mutex> lock(mu);
  return cv.wait_for(lock, 5s, [&] { return left >= n; });
}

void Gate::Open() {
  std::lock_guard<std::mutex> lock(mu);
  // Nothing closes the gate again, so later searches pass straight through.
  open = true;
  cv.notify_all();
}

namespace {

using graphql::execution::FieldCall;

void GatedSearch(FieldCall& c) {
  // The root value is handed out as const, but waiting and counting change the gate.
  Gate* gate = const_cast<Gate*>(&c.Source<Gate>());
  const ContextPtr& ctx = generated::RequestContext(c);
  Result<model::Staff> r;
  {
    // The wait gives up the mutex while it sleeps, so several searches can be held at once. It
    // wakes every 5 ms because the end of a context does not notify cv.
    std::unique_lock<std::mutex> lock(gate->mu);
    ++gate->entered;
    gate->cv.notify_all();
    while (!gate->open && !ctx->Done()) gate->cv.wait_for(lock, 5ms);
    // Read once, so that the count and the result agree; a context that has ended wins even over
    // an open gate.
    bool cancelled = ctx->Done();
    if (cancelled) ++gate->cancelled;
    ++gate->left;
    gate->cv.notify_all();
    if (cancelled) {
      r.error = Error("cancelled");
    } else {
      r.value.emplace();
      r.value->Email = c.args().String(0);
    }
  }
  generated::Complete(c, r);
}

[[noreturn]] void NotHere(FieldCall&) { throw std::runtime_error("not here"); }

constexpr generated::RootField kGatedFields[] = {
    {"Query", "searchStaffByEmail", &GatedSearch},   {"Query", "staffGetByStaffId", &NotHere},
    {"Query", "staffListBySearch", &NotHere},        {"Query", "queryCheckDistance", &NotHere},
    {"Query", "queryCheckTimeAttendance", &NotHere},
};

}  // namespace

std::span<const generated::RootField> GatedFields() { return kGatedFields; }

GatedWsServer::GatedWsServer(size_t workers) : pool_(workers) {}

GatedWsServer::~GatedWsServer() { Stop(); }

std::string GatedWsServer::Start(const endpoint::WebSocketOptions& options, http::Middleware wrap) {
  auto schema =
      generated::ExecutableSchema::New({GatedFields(), generated::ParsedSchema(), nullptr, &gate_});
  if (!schema.has_value()) return schema.error();
  schema_ = std::move(*schema);
  runner_ = std::make_unique<endpoint::OperationRunner>(schema_.get());
  endpoint_ = std::make_unique<endpoint::GraphQLEndpoint>(runner_.get());
  transport_ = std::make_unique<endpoint::WebSocketTransport>(
      runner_.get(),
      [this](std::function<void()> task) {
        // When the pool does not take the task, it runs on the calling thread instead of being
        // lost.
        if (!pool_.Submit(task)) task();
      },
      options);
  endpoint_->SetWebSocketTransport(transport_->AsTransport());
  http::Handler handler = endpoint_->AsHandler();
  if (wrap) handler = wrap(std::move(handler));
  server_ = std::make_unique<http::Server>(std::move(handler), pool_);
  // Port "0" lets the system choose, so the real number is known only after Listen.
  if (Err err = server_->Listen("0")) return err->message();
  port_ = server_->port();
  return "";
}

void GatedWsServer::Stop() {
  // Searches held at the gate would otherwise keep their workers busy while the server tries to
  // stop.
  gate_.Open();
  if (server_) server_->Stop(1s);
  server_.reset();
}

}  // namespace att::e2e
