#include "tests/e2e/services/svc_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace att::e2e::svc {
namespace fs = std::filesystem;

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string DataUrl(std::string_view bytes) { return "data:image/jpeg;base64," + Base64(bytes); }

std::string Sql(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

namespace {

std::string Run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run " + command);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

struct Keys {
  std::string rsa, pub, pkcs8;
};

const Keys& GeneratedKeys() {
  static Keys keys = [] {
    e2e::TempDir scratch("att-e2esvc-key");
    const std::string& dir = scratch.path();
    Keys k;
    k.rsa = Run("openssl genrsa -traditional 2048 2>/dev/null");
    WriteFileText(dir + "/k.pem", k.rsa);
    k.pub = Run("openssl rsa -in " + dir + "/k.pem -pubout 2>/dev/null");
    k.pkcs8 = Run("openssl pkcs8 -topk8 -nocrypt -in " + dir + "/k.pem 2>/dev/null");
    return k;
  }();
  return keys;
}

}  // namespace

const std::string& RsaKeyPem() { return GeneratedKeys().rsa; }
const std::string& PublicKeyPem() { return GeneratedKeys().pub; }
const std::string& Pkcs8KeyPem() { return GeneratedKeys().pkcs8; }

std::tm ServerLocal(std::time_t t) {
  std::time_t shifted = t + kServerUtcOffset;
  std::tm tm{};
  ::gmtime_r(&shifted, &tm);
  return tm;
}

std::string GqlBody(std::string_view query, const Vars& vars) {
  std::string body = "{\"query\":\"" + JsonEscape(query) + "\"";
  if (!vars.empty()) {
    body += ",\"variables\":{";
    for (size_t i = 0; i < vars.size(); ++i) {
      if (i) body += ",";
      body += "\"" + JsonEscape(vars[i].first) + "\":";
      body += vars[i].second ? "\"" + JsonEscape(*vars[i].second) + "\"" : "null";
    }
    body += "}";
  }
  return body + "}";
}

std::string ErrorAt(std::string_view field, std::string_view message) {
  return "{\"errors\":[{\"message\":\"" + JsonEscape(message) + "\",\"path\":[\"" +
         std::string(field) + "\"]}],\"data\":null}";
}

void ServiceTest::SetUp() {
  DBTest::SetUp();
  if (IsSkipped()) return;
  work_dir_ = std::make_unique<TempDir>("att-e2esvc");
  work_ = work_dir_->slash();
  document_ = work_ + "document/";
  placeholder_ = work_ + "placeholder.png";
  fs::create_directories(document_);
  fs::create_directories(work_ + "cuti");
  fs::create_directories(work_ + "ijin");
  WriteFileText(key_file(), RsaKeyPem());
  WriteFileText(placeholder_, std::string("\x89PNG\r\n\x1a\nplaceholder", 19));
}

void ServiceTest::TearDown() {
  server_.reset();
  work_dir_.reset();
  DBTest::TearDown();
}

void ServiceTest::StartServer(const std::map<std::string, std::string>& overrides) {
  const testdb::Server& s = db().server();
  std::map<std::string, std::string> cfg = {
      {"DBuser", s.user},
      {"DBpass", s.password},
      {"DBhost", s.host},
      {"DBport", s.port},
      {"DBname", db().name()},
      {"tokenExpiration", "60"},
      {"secretkey", kSecret},
      {"privatekey", key_file()},
      {"document", document_},
      {"notFoundImage", placeholder_},
      {"clockInFolder", document_ + "selfie_attachment/"},
      {"clockOutFolder", document_ + "selfie_attachment/"},
      {"cutiFolder", work_ + "cuti/"},
      {"ijinFolder", work_ + "ijin/"},
  };
  for (const auto& [k, v] : overrides) cfg[k] = v;
  std::string yaml;
  for (const auto& [k, v] : cfg) {
    if (!v.empty()) yaml += k + ": " + YamlQuote(v) + "\n";
  }
  server_ = std::make_unique<ServerProcess>(yaml);
  ASSERT_TRUE(server_->Start({{"TZ", kServerTz}})) << server_->Stderr();
  Mark();
}

HttpResponse ServiceTest::Post(std::string_view body,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
  return PostQuery(port(), body, headers);
}

HttpResponse ServiceTest::Gql(std::string_view query, const Vars& vars) {
  return Post(GqlBody(query, vars));
}

void ServiceTest::Mark() { mark_ = server_->LogLines().size(); }

std::vector<std::string> ServiceTest::NewLog() const {
  std::vector<std::string> lines = server_->LogLines();
  std::vector<std::string> out;
  // Entries over several lines are statements, whose layout is free; one-line entries
  // are compared exactly.
  for (size_t i = mark_; i < lines.size(); ++i) {
    out.push_back(lines[i].find('\n') != std::string::npos ? Collapse(lines[i]) : lines[i]);
  }
  return out;
}

}  // namespace att::e2e::svc
