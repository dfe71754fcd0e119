#include "tests/support/private_mariadb.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/ports.h"
#include "tests/support/proc_status.h"
#include "tests/support/texts.h"

namespace att::testdb {

namespace fs = std::filesystem;
using e2e::ShellQuote;

namespace {

std::string Script() { return std::string(ATT_SOURCE_DIR) + "/scripts/mariadb-private"; }

std::string Shell(const std::string& command) {
  std::string cmd = command + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return "cannot run: " + command;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (rc == 0) return {};
  return out.empty() ? "failed: " + command : out;
}

}  // namespace

// Where scripts/mariadb-private looks: PATH, then Debian's /usr/sbin (not on an ordinary
// user's PATH).
bool MariaDbAvailable() {
  return Shell("PATH=\"$PATH:/usr/sbin:/usr/bin\"; command -v mariadbd >/dev/null").empty();
}

PrivateMariaDb::PrivateMariaDb() : port_(e2e::FreeRestartablePort()), owned_(true) {
  owned_dir_ = std::make_unique<e2e::TempDir>("att-faults-db");
  dir_ = owned_dir_->path();
}

PrivateMariaDb::PrivateMariaDb(std::string dir, int port)
    : dir_(std::move(dir)), port_(port), owned_(false) {}

PrivateMariaDb::~PrivateMariaDb() {
  if (owned_) Stop();
}

std::string PrivateMariaDb::Start() {
  // A temporary directory of its own: data directories initialised at the same time by
  // parallel tests otherwise trip over each other's bootstrap files in /tmp.
  std::error_code ec;
  fs::create_directories(dir_ + "/tmp", ec);
  return Shell("TMPDIR=" + ShellQuote(dir_ + "/tmp") + " " + Script() + " start " +
               ShellQuote(dir_) + " " + std::to_string(port_));
}

std::string PrivateMariaDb::Stop() { return Shell(Script() + " stop " + ShellQuote(dir_)); }

pid_t PrivateMariaDb::Pid() const {
  std::ifstream in(dir_ + "/mysqld.pid");
  long pid = 0;
  in >> pid;
  if (pid <= 0) return 0;
  // Only the mariadbd of this data directory (pids get reused).
  std::string cmdline = e2e::ReadFileText("/proc/" + std::to_string(pid) + "/cmdline");
  std::string want = "--datadir=" + fs::canonical(dir_).string() + "/data";
  if (cmdline.find(want) == std::string::npos) return 0;
  return static_cast<pid_t>(pid);
}

std::string PrivateMariaDb::Crash() {
  pid_t pid = Pid();
  if (pid <= 0) return "no mariadbd runs from " + dir_;
  ::kill(pid, SIGKILL);
  for (int i = 0; i < 500 && e2e::ProcessAlive(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (e2e::ProcessAlive(pid)) return "mariadbd survived SIGKILL";
  // The main thread shows as exited while the other threads still close the process's
  // files: the listener is gone only once nothing answers on the port any more.
  for (int i = 0; i < 500 && e2e::CanConnect(port_); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return e2e::CanConnect(port_) ? "the port of the killed mariadbd still answers" : "";
}

Server PrivateMariaDb::address() const {
  return Server{"127.0.0.1", std::to_string(port_), "attendance", "attendance"};
}

}  // namespace att::testdb
