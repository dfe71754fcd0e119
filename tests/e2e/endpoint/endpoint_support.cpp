/*
 * Keeps one server for a whole suite and gives its tests the tools to query /query and judge the
 * replies. The server object is static: StartServer has to come before the first test and
 * StopServer after the last, while SetUp checks readiness before each one. IsSingleError parses a
 * reply and uses ErrorCode for the code inside it. GetQuery builds its target with UrlEncode,
 * while HeadRequest works on a raw connection to see what follows the head.
 */
#include "tests/e2e/endpoint/endpoint_support.h"

#include <chrono>
#include <cstdio>

#include "tests/support/raw_connection.h"

namespace att::e2e {

namespace json = graphql::json;

// Static in the base class, so all fixtures derived from it in one binary use this same object in
// turn.
SuiteServer SharedServerTest::suite_;

void SharedServerTest::StartServer(std::vector<std::pair<std::string, std::string>> env,
                                   const std::string& extra_config) {
  suite_.Start(extra_config, std::move(env));
}

void SharedServerTest::StopServer() { suite_.Stop(); }

void SharedServerTest::SetUp() { suite_.CheckReady(); }

json::Value BodyJson(const HttpResponse& r) {
  json::ReadResult parsed = json::Read(r.body, json::ReadMode::kDocument);
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the caller
  // goes on with a default Value.
  EXPECT_TRUE(parsed.ok()) << parsed.error << "\nbody: " << r.body;
  return parsed.ok() ? std::move(parsed.value) : json::Value();
}

std::string ErrorCode(const json::Value& error) {
  const json::Value* ext = error.Find("extensions");
  if (ext == nullptr || !ext->is_object()) return "";
  const json::Value* code = ext->Find("code");
  return code != nullptr && code->is_string() ? code->as_string() : "";
}

::testing::AssertionResult IsSingleError(const HttpResponse& r, int status,
                                         std::string_view message, std::string_view code,
                                         bool json_type) {
  auto fail = [&](std::string_view why) {
    return ::testing::AssertionFailure() << why << "\nstatus " << r.status << ", Content-Type \""
                                         << r.Header("Content-Type") << "\", body: " << r.body;
  };
  if (r.status != status) return fail("status is not " + std::to_string(status));
  if (json_type && r.Header("Content-Type") != "application/json") {
    return fail("Content-Type is not application/json");
  }
  json::ReadResult parsed = json::Read(r.body, json::ReadMode::kDocument);
  if (!parsed.ok() || !parsed.value.is_object()) return fail("body is no JSON object");
  const json::Value* data = parsed.value.Find("data");
  // An absent data member fails here just as a non-null one does.
  if (data == nullptr || !data->is_null()) return fail("data is not null");
  const json::Value* errors = parsed.value.Find("errors");
  if (errors == nullptr || !errors->is_array() || errors->as_array().size() != 1) {
    return fail("not exactly one error");
  }
  const json::Value& e = errors->as_array()[0];
  const json::Value* m = e.Find("message");
  if (m == nullptr || !m->is_string() || m->as_string() != message) {
    return fail("message is not \"" + std::string(message) + "\"");
  }
  if (!code.empty() && ErrorCode(e) != code) return fail("code is not " + std::string(code));
  // An empty code is a demand too: the error must then have no extensions at all.
  if (code.empty() && e.Find("extensions") != nullptr) return fail("unexpected extensions");
  return ::testing::AssertionSuccess();
}

std::string UrlEncode(std::string_view s) {
  std::string out;
  // Unsigned, because isalnum is undefined for negative values and a sign-extended byte would not
  // print as two digits; byte 0xC3 becomes %C3.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      out += b;
    }
  }
  return out;
}

HttpResponse GetQuery(int port, const std::vector<std::pair<std::string, std::string>>& params,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string target = "/query";
  // Becomes & after the first pair; without parameters the target stays a bare /query.
  char sep = '?';
  for (const auto& [k, v] : params) {
    target += sep;
    target += UrlEncode(k) + "=" + UrlEncode(v);
    sep = '&';
  }
  return Request(port, "GET", target, headers);
}

HttpResponse HeadRequest(int port, std::string_view target) {
  RawConnection c(port);
  if (!c.Send("HEAD " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) return {};
  HttpResponse r;
  RawConnection::ReadOptions options;
  // Keeps the reader from waiting for the body that a Content-Length announces.
  options.head_request = true;
  if (c.ReadResponse(&r, RawConnection::After(std::chrono::seconds(10)), options) !=
      RawConnection::ReadEnd::kComplete) {
    return {};
  }
  // What came along with the head, which must be nothing.
  r.body = c.TakeBuffered();
  return r;
}

}  // namespace att::e2e
