// Start-up time of the server: from starting the process to the first answered request.
//
//   startup_probe PORT WORKDIR SERVER [ARGS...]
//
// Starts SERVER in WORKDIR with PORT in its environment (standard error goes to
// WORKDIR/startup.log), posts { __typename } to 127.0.0.1:PORT every millisecond until an
// answer with status 200 arrives, prints "STARTUP ms=T", then stops the server (SIGTERM).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// One POST over a fresh connection; true on a 200 answer.
bool Answered(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const char body[] = "{\"query\":\"{ __typename }\"}";
    std::string req =
        "POST /query HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Connection: close\r\nContent-Length: " +
        std::to_string(sizeof body - 1) + "\r\n\r\n" + body;
    if (::write(fd, req.data(), req.size()) == static_cast<ssize_t>(req.size())) {
      char buf[64] = {};
      ssize_t n = ::read(fd, buf, sizeof buf - 1);
      ok = n >= 12 && std::strncmp(buf, "HTTP/1.1 200", 12) == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: startup_probe PORT WORKDIR SERVER [ARGS...]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const std::string workdir = argv[2];
  std::string port_env = std::string("PORT=") + argv[1];
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "PORT=", 5) != 0) env.push_back(*e);
  }
  env.push_back(port_env.data());
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string log = workdir + "/startup.log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, workdir.c_str());

  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (int rc = posix_spawn(&pid, argv[3], &actions, nullptr, argv + 3, env.data()); rc != 0) {
    std::fprintf(stderr, "startup_probe: cannot start %s: %s\n", argv[3], std::strerror(rc));
    return 1;
  }
  int status = 0;
  bool up = false;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    if (::waitpid(pid, &status, WNOHANG) == pid) break;  // exited: start-up failed
    if (Answered(port)) {
      up = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, &status, 0);
  if (!up) {
    std::fprintf(stderr, "startup_probe: no answer (see %s)\n", log.c_str());
    return 1;
  }
  std::printf("STARTUP ms=%.1f\n", ms);
  return 0;
}
