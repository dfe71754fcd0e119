#include "tests/e2e/attacks/http/attack_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace att::e2e::attack {
namespace fs = std::filesystem;

namespace {

bool SameIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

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

std::optional<std::string> Reply::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameIgnoreCase(k, name)) return v;
  }
  return std::nullopt;
}

Conn::Conn(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

bool Conn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Conn::Readable(std::chrono::milliseconds timeout) const {
  if (!buffer_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
}

std::optional<Reply> Conn::Read(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool eof = false;
  char buf[65536];
  for (;;) {
    size_t head_end = buffer_.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      Reply r;
      std::string_view head(buffer_.data(), head_end);
      size_t line_end = head.find("\r\n");
      std::string_view status_line = head.substr(0, line_end);
      if (status_line.size() >= 12)
        r.status = std::atoi(std::string(status_line.substr(9, 3)).c_str());
      while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        std::string_view field = head.substr(0, line_end);
        size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        r.headers.emplace_back(std::string(field.substr(0, colon)), std::string(value));
      }
      size_t body_start = head_end + 4;
      std::optional<std::string> length = r.Header("Content-Length");
      bool no_body = r.status < 200 || r.status == 204 || r.status == 304;
      if (no_body || length) {
        size_t n = no_body ? 0 : std::strtoul(length->c_str(), nullptr, 10);
        if (buffer_.size() - body_start >= n) {
          r.body = buffer_.substr(body_start, n);
          buffer_.erase(0, body_start + n);
          return r;
        }
      } else if (eof) {
        r.body = buffer_.substr(body_start);
        buffer_.clear();
        return r;
      }
    }
    if (eof) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof = true;
      continue;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::string Conn::ReadBytes(size_t n, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (buffer_.size() < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
    if (got <= 0) break;
    buffer_.append(buf, static_cast<size_t>(got));
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, out.size());
  return out;
}

bool Conn::WaitClosed(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  buffer_.clear();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return true;
  }
}

}  // namespace att::e2e::attack
