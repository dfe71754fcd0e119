/*
 * Lets end-to-end tests run a server process in a scratch directory and talk to it over loopback
 * HTTP. Request() and PostQuery() assemble request text and hand it to RawRequest(), which opens a
 * new connection per call and feeds the growing reply to ParseResponse() until a whole response is
 * there. A ServerProcess needs its constructor to write the files before Start() forks the server
 * into that directory. The child's standard error goes to a file there, which Start(), LogLines()
 * and WaitForLog() read back through Stderr(). The member pid_ is positive while a child remains
 * to be reaped, and WaitExit() and Kill() depend on that.
 */
#include "tests/e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace att::e2e {
namespace {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower() is undefined for negative values, which a plain char above 0x7F can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Parses a complete response out of `data`; false when more bytes are needed.
bool ParseResponse(const std::string& data, bool eof, HttpResponse* out) {
  // Each call parses from the start of `data`, so the caller just appends bytes and retries; `out`
  // is written only when the result is true.
  size_t head_end = data.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::istringstream head(data.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  HttpResponse r;
  // "HTTP/1.1 200" is 12 characters, with the status code at offset 9; atoi() stops at the space
  // before the reason phrase.
  if (line.size() < 12) return false;
  r.status = std::atoi(line.c_str() + 9);
  while (std::getline(head, line)) {
    // getline() splits at the line feed and leaves the carriage return, except on the last header,
    // whose line ending was cut off with the blank line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  std::string rest = data.substr(head_end + 4);
  // These statuses carry no body whatever their headers say; without this case a 204 lacking a
  // Content-Length would be incomplete until the server closed the connection.
  bool no_body = r.status == 204 || r.status == 304 || (r.status >= 100 && r.status < 200);
  if (no_body) {
    *out = std::move(r);
    return true;
  }
  // Chunked framing is tested before Content-Length because it takes precedence in HTTP when both
  // are present.
  if (IEquals(r.Header("Transfer-Encoding"), "chunked")) {
    std::string body;
    size_t pos = 0;
    while (true) {
      size_t eol = rest.find("\r\n", pos);
      if (eol == std::string::npos) return false;
      // The size is hexadecimal, so "1a" means 26 bytes; strtoul() stops at a ';', which skips any
      // chunk extension.
      size_t size = std::strtoul(rest.substr(pos, eol - pos).c_str(), nullptr, 16);
      pos = eol + 2;
      // The zero-size chunk ends the body. Trailers are not awaited, as the connection is not used
      // for another response.
      if (size == 0) break;
      // The chunk's data and its closing CRLF must both have arrived. For "5\r\nhello\r\n0\r\n",
      // pos is 3 after the size line, 10 bytes are needed, and pos moves to 10, the start of the
      // next size line.
      if (rest.size() < pos + size + 2) return false;
      body += rest.substr(pos, size);
      pos += size + 2;
    }
    r.body = std::move(body);
    *out = std::move(r);
    return true;
  }
  if (r.HasHeader("Content-Length")) {
    size_t len = std::strtoul(r.Header("Content-Length").c_str(), nullptr, 10);
    if (rest.size() < len) return false;
    r.body = rest.substr(0, len);
    *out = std::move(r);
    return true;
  }
  // With neither framing header, only the peer's close marks the end of the body.
  if (!eof) return false;
  r.body = std::move(rest);
  *out = std::move(r);
  return true;
}

// The port the kernel picks for a socket bound to port 0 on 127.0.0.1.
int KernelPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // getsockname() reads back the port chosen at bind time, in network byte order.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

// An absent header and one with an empty value both give ""; HasHeader() tells them apart.
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return v;
  }
  return {};
}

bool HttpResponse::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (IEquals(k, name)) return true;
  }
  return false;
}

HttpResponse RawRequest(int port, std::string_view bytes, std::chrono::milliseconds timeout) {
  HttpResponse result;
  int fd = Connect(port);
  if (fd < 0) return result;
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could end
    // the whole test process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // A failed send still goes on to the read loop, since the server may have answered before it
    // stopped reading.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string data;
  // The deadline covers reading the whole response, not each recv(), so a slow trickle of bytes
  // cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      // At the close, a body without framing headers becomes complete. A response cut short of its
      // Content-Length still fails to parse, leaving status 0.
      ParseResponse(data, true, &result);
      break;
    }
    data.append(buf, static_cast<size_t>(n));
    if (ParseResponse(data, false, &result)) break;
  }
  ::close(fd);
  return result;
}

HttpResponse Request(int port, std::string_view method, std::string_view target,
                     const std::vector<std::pair<std::string, std::string>>& headers,
                     std::string_view body) {
  std::string req;
  req.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:");
  req.append(std::to_string(port)).append("\r\nConnection: close\r\n");
  for (const auto& [k, v] : headers) req.append(k).append(": ").append(v).append("\r\n");
  // An empty POST, PUT or PATCH sends "Content-Length: 0", which states explicitly that no body
  // follows.
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    req.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  }
  req.append("\r\n").append(body);
  return RawRequest(port, req);
}

HttpResponse PostQuery(int port, std::string_view json_body,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  auto h = headers;
  h.emplace_back("Content-Type", "application/json");
  return Request(port, "POST", "/query", h, json_body);
}

std::string YamlQuote(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string JsonEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char b[8];
          std::snprintf(b, sizeof b, "\\u%04x", c);
          out += b;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// The kernel's free port is free only until the probe socket closes: two test processes
// (CTest runs them in parallel) could both be handed it before either server binds it,
// and the one whose server then fails to bind would talk to the other's server. So each
// port is also reserved with a lock on a file named after it, which this process holds
// until it exits; a port locked by another process is skipped.
int FreePort() {
  static std::mutex mu;
  static std::vector<int> held;  // the reservations' descriptors, kept open on purpose
  std::lock_guard<std::mutex> lock(mu);
  const std::string dir = "/tmp/att-test-ports";
  ::mkdir(dir.c_str(), 01777);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int port = KernelPort();
    std::string path = dir + "/" + std::to_string(port);
    // O_CLOEXEC keeps the descriptor out of the server started later; an inherited copy would hold
    // the lock for as long as that server lived.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return port;  // no reservation possible here: the kernel's word only
    // flock() locks belong to the open file description, so a port this process already reserved
    // also fails here and is skipped.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held.push_back(fd);
      return port;
    }
    ::close(fd);
  }
  return KernelPort();
}

std::string ServerBinary() { return ATT_SERVER_BINARY; }

DbSettings TestDb() {
  // getenv() gives null for an unset variable, from which a std::string must not be built.
  auto env = [](const char* n) {
    const char* v = std::getenv(n);
    return std::string(v ? v : "");
  };
  return {env("TEST_DB_HOST"), env("TEST_DB_PORT"), env("TEST_DB_USER"), env("TEST_DB_PASS")};
}

ServerProcess::ServerProcess(std::string config_yaml, std::map<std::string, std::string> files) {
  // mkdtemp() overwrites the X's in place, so this must be a writable array.
  char tmpl[] = "/tmp/att-e2e-XXXXXX";
  dir_ = ::mkdtemp(tmpl);
  // The temporary stream closes at the end of the statement, so the content is written out before
  // Start() can run.
  if (!config_yaml.empty()) std::ofstream(dir_ + "/config.yaml") << config_yaml;
  for (const auto& [path, content] : files) {
    std::filesystem::path p = std::filesystem::path(dir_) / path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  stderr_path_ = dir_ + "/.stderr";
}

// The server is killed and reaped before its directory goes, so it cannot write there during the
// removal. The error_code overload reports failure without throwing from a destructor.
ServerProcess::~ServerProcess() {
  Kill();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

bool ServerProcess::Start(std::vector<std::pair<std::string, std::string>> env, int port) {
  port_ = port != 0 ? port : FreePort();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child leaves through _exit() on failure, so the test process's exit handlers and
    // buffered output do not run a second time in the copy.
    if (::chdir(dir_.c_str()) != 0) _exit(127);
    // A file, unlike a pipe, needs no reader to keep the server from blocking and can be read
    // again from the start.
    int fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    ::setenv("PORT", std::to_string(port_).c_str(), 1);
    // These are set after PORT and overwrite, so an entry named PORT would make the server's port
    // differ from port_.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::string bin = ServerBinary();
    ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_ = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (Stderr().find("for GraphQL playground") != std::string::npos) {
      // The start line is logged once the port listens; a connection shows it is this
      // server that listens there.
      for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // With nothing listening yet, a connect whose ephemeral source port happens to be
        // the target port connects the socket to itself (the port came from the same
        // ephemeral range): that is no answer from the server.
        sockaddr_in local{};
        socklen_t local_len = sizeof local;
        if (ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
            local.sin_port == addr.sin_port) {
          ok = false;
        }
        ::close(fd);
        if (ok) return true;
        int status;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // Reached after 200 tries with 10 ms pauses, at least two seconds; the child is still
      // running and is left to Kill().
      return false;
    }
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Death by a signal is reported the shell's way: SIGKILL, number 9, gives 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Once reaped, the process ID may be reused by the system, so it must not be waited for or
      // signalled again.
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

int ServerProcess::WaitExit(std::chrono::milliseconds timeout) {
  // For a process that exited while Start() was awaiting the start line, this is the status stored
  // there.
  if (pid_ <= 0) return exit_status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // On a time-out the child keeps running and pid_ stays set, so the call can be repeated.
  return -1;
}

// Does nothing without a child, so repeated calls are harmless. SIGKILL cannot be caught, which
// lets the wait block without a time limit; exit_status_ is left as it was.
void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Reads the whole file afresh on each call; a file that does not exist yet gives "".
std::string ServerProcess::Stderr() const {
  std::ifstream in(stderr_path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> ServerProcess::LogLines() const {
  std::vector<std::string> out;
  std::istringstream in(Stderr());
  std::string line;
  while (std::getline(in, line)) {
    // "YYYY/MM/DD HH:MM:SS " is 20 characters.
    if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[13] == ':') {
      out.push_back(line.substr(20));
    } else if (!out.empty()) {
      // A line without the prefix continues the entry before it, so a multi-line message stays one
      // element.
      out.back() += "\n" + line;
    } else {
      out.push_back(line);
    }
  }
  return out;
}

bool ServerProcess::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Searching the full text each time finds a message even if it was written in several pieces.
    if (Stderr().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace att::e2e
