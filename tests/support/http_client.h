// HTTP for tests against a server on 127.0.0.1: one request per connection (built or
// given as raw bytes) and a keep-alive client that reuses its connection. Responses are
// read by RawConnection (raw_connection.h): Content-Length, chunked or close delimited.
//
//   HttpResponse r = PostQuery(port, R"({"query":"{ __typename }"})");
//   EXPECT_EQ(r.status, 200);
#ifndef ATT_TESTS_SUPPORT_HTTP_CLIENT_H_
#define ATT_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace att::e2e {

class RawConnection;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A parsed HTTP response.
struct HttpResponse {
  int status = 0;
  std::string version;  // "HTTP/1.1"
  HeaderList headers;
  std::string body;

  // First value of a header (case-insensitive), "" when absent.
  std::string Header(std::string_view name) const;
  // First value of a header, nullopt when absent (tells an empty value from none).
  std::optional<std::string> Find(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Every value of a header, in order.
  std::vector<std::string> Values(std::string_view name) const;
};

// Case-insensitive comparison of ASCII texts (header names and tokens).
bool IEquals(std::string_view a, std::string_view b);

// Sends raw bytes to 127.0.0.1:port and reads one response (Content-Length or close
// delimited, chunked decoded). Returns status 0 when the connection failed, or closed or
// timed out before the whole response.
HttpResponse RawRequest(int port, std::string_view bytes,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Builds and sends a request with the given method, target, headers and body
// (Content-Length is added when a body is given or the method is POST/PUT/PATCH).
HttpResponse Request(int port, std::string_view method, std::string_view target,
                     const HeaderList& headers = {}, std::string_view body = {});

// A JSON POST to /query.
HttpResponse PostQuery(int port, std::string_view json_body, const HeaderList& headers = {});

// Escapes a text for use inside a JSON string literal.
std::string JsonEscape(std::string_view s);

// A JSON request body {"query":...}; the other members (raw JSON for variables and
// extensions, a text for operationName) follow in that order when not empty.
std::string QueryBody(std::string_view query, std::string_view variables_json = "",
                      std::string_view extensions_json = "", std::string_view operation_name = "");

// A keep-alive HTTP/1.1 client for 127.0.0.1: one connection, opened again when the
// server closed it.
class KeepAliveClient {
 public:
  explicit KeepAliveClient(int port);
  ~KeepAliveClient();
  KeepAliveClient(const KeepAliveClient&) = delete;
  KeepAliveClient& operator=(const KeepAliveClient&) = delete;

  // A JSON POST. Status 0 when no complete response came (connection refused or closed,
  // time-out); *sent tells whether the whole request had been written.
  HttpResponse Post(std::string_view target, std::string_view json,
                    std::chrono::milliseconds timeout, bool* sent = nullptr);

 private:
  int port_;
  std::unique_ptr<RawConnection> conn_;
};

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_HTTP_CLIENT_H_
