#include "tests/e2e/attacks/http/attack_support.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace att::e2e::attack {
namespace fs = std::filesystem;

namespace {

// The server process whose working directory is `dir`.
pid_t FindServer(const std::string& dir) {
  std::error_code ec;
  fs::path want = fs::weakly_canonical(dir, ec);
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return -1;
  pid_t found = -1;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    fs::path cwd = fs::read_symlink("/proc/" + std::string(e->d_name) + "/cwd", ec);
    if (ec || cwd != want) continue;
    std::ifstream comm("/proc/" + std::string(e->d_name) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "server") {
      found = static_cast<pid_t>(pid);
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

void HttpAttackTest::TearDown() {
  server_.reset();
  DBTest::TearDown();
}

void HttpAttackTest::StartServer(const Env& env) {
  const testdb::Server& s = db().server();
  std::string yaml;
  auto set = [&](const std::string& k, const std::string& v) {
    yaml += k + ": " + YamlQuote(v) + "\n";
  };
  set("DBuser", s.user);
  set("DBpass", s.password);
  set("DBhost", s.host);
  set("DBport", s.port);
  set("DBname", db().name());
  set("tokenExpiration", "60");
  set("secretkey", "http-attack-signing-secret");
  set("privatekey", "missing-key.pem");
  // Relative to the server's working directory, its scratch directory.
  set("document", "document/");
  set("notFoundImage", "missing.png");
  for (const char* key : {"clockInFolder", "clockOutFolder", "cutiFolder", "ijinFolder"}) {
    set(key, "document/");
  }
  server_ = std::make_unique<ServerProcess>(yaml);
  ASSERT_TRUE(server_->Start(env)) << "server did not start: " << server_->Stderr();
  pid_ = FindServer(server_->dir());
  ASSERT_GT(pid_, 0) << "server process not found";
}

long HttpAttackTest::StatusKib(std::string_view field) const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, field.size(), field) == 0 && line.size() > field.size() &&
        line[field.size()] == ':') {
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

::testing::AssertionResult HttpAttackTest::Healthy() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z') {
    return ::testing::AssertionFailure() << "server process is gone";
  }
  HttpResponse r = PostQuery(port(), R"({"query":"{ __typename }"})");
  if (r.status != 200 || r.body != R"({"data":{"__typename":"Query"}})") {
    return ::testing::AssertionFailure() << "health query answered " << r.status << " " << r.body;
  }
  return ::testing::AssertionSuccess();
}

size_t HttpAttackTest::CountLog(std::string_view text) const {
  size_t n = 0;
  for (const auto& line : server_->LogLines()) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace att::e2e::attack
