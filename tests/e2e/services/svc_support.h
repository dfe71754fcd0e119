// Support for the end-to-end tests of the attendance services: one server process per
// test against the test's own fresh database, with a generated RSA key file, a scratch
// document directory and the photo folders of the configuration pointing into it. The
// suites also use what tests/support gives (codec.h, texts.h, temp_dir.h: base64 and
// tokens, statement texts as logged, whole files).
#ifndef ATT_TESTS_E2E_SERVICES_SVC_SUPPORT_H_
#define ATT_TESTS_E2E_SERVICES_SVC_SUPPORT_H_

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/codec.h"
#include "tests/support/http_client.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testdb.h"
#include "tests/support/texts.h"

namespace att::e2e::svc {

bool Exists(const std::string& path);
// Every regular file below `dir` (relative paths, sorted).
std::vector<std::string> FilesBelow(const std::string& dir);

// A selfie as the app sends it: "data:image/jpeg;base64," and the bytes in Base64.
std::string DataUrl(std::string_view bytes);

// An SQL string literal: 'text' with quotes and backslashes escaped.
std::string Sql(std::string_view text);

// A PEM file of `openssl genrsa -traditional` ("RSA PRIVATE KEY"), made once per process.
const std::string& RsaKeyPem();
// The same key as a public key ("PUBLIC KEY") and in PKCS#8 form ("PRIVATE KEY").
const std::string& PublicKeyPem();
const std::string& Pkcs8KeyPem();

// A time of day in the server's zone (the tests run the server with kServerTz).
inline constexpr char kServerTz[] = "ATT-7";  // POSIX form: seven hours east of UTC
inline constexpr long kServerUtcOffset = 7 * 3600;
std::tm ServerLocal(std::time_t t);

// Variables of a GraphQL request: names and string values (a null value for absent).
using Vars = std::vector<std::pair<std::string, std::optional<std::string>>>;
// {"query": ..., "variables": {...}} as a JSON text.
std::string GqlBody(std::string_view query, const Vars& vars = {});

// The standard error document of a field that failed at the root.
std::string ErrorAt(std::string_view field, std::string_view message);

inline constexpr char kSecret[] = "e2e-services-secret";

class ServiceTest : public att::testdb::DBTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a server whose configuration is the defaults below with `overrides` applied
  // (key -> value; an empty value leaves the key out). Fails the test when it does not
  // come up.
  void StartServer(const std::map<std::string, std::string>& overrides = {});

  ServerProcess& server() { return *server_; }
  int port() const { return server_->port(); }

  // POST /query with a JSON body.
  HttpResponse Post(std::string_view body,
                    const std::vector<std::pair<std::string, std::string>>& headers = {});
  HttpResponse Gql(std::string_view query, const Vars& vars = {});

  // The log entries written after the last Mark(); those over several lines squashed.
  void Mark();
  std::vector<std::string> NewLog() const;

  // Scratch directory of this test (absolute, ends in "/"), holding key.pem,
  // document/, placeholder.png and the cuti/ijin folders.
  const std::string& work() const { return work_; }
  const std::string& document() const { return document_; }
  const std::string& placeholder() const { return placeholder_; }
  std::string key_file() const { return work_ + "key.pem"; }

 private:
  std::unique_ptr<TempDir> work_dir_;
  std::string work_, document_, placeholder_;
  std::unique_ptr<ServerProcess> server_;
  size_t mark_ = 0;
};

}  // namespace att::e2e::svc

#endif  // ATT_TESTS_E2E_SERVICES_SVC_SUPPORT_H_
