/*
 * Starts a program with fork and exec and follows it through pid_ and status_. A positive pid_
 * stands for a child that has not been reaped; Poll and Kill reap it and set pid_ to -1, so that a
 * number the system may reuse is not signalled or waited for later. WaitExit is a loop over Poll,
 * and the destructor goes through Kill.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace att::e2e {

ChildProcess::~ChildProcess() { Kill(); }

std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, so the last folder would be tried
    // forever.
    if (colon == std::string_view::npos) return "";
    dirs.remove_prefix(colon + 1);
  }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& dir, const EnvList& env, std::string output_dir) {
  if (output_dir.empty()) {
    if (output_ == nullptr) output_ = std::make_unique<TempDir>("att-child");
    output_dir = output_->path();
  }
  out_path_ = output_dir + "/.stdout";
  err_path_ = output_dir + "/.stderr";
  // argv_text owns the bytes that argv points into, so it must not change once the pointers are
  // taken.
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Changing folder first means a relative program path is resolved against dir. _exit leaves
    // without running the parent's exit handlers or flushing its copied stdio buffers.
    if (::chdir(dir.c_str()) != 0) _exit(127);
    int in = ::open("/dev/null", O_RDONLY);
    int o = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, STDIN_FILENO);
    ::dup2(o, STDOUT_FILENO);
    ::dup2(e, STDERR_FILENO);
    for (int fd : {in, o, e}) {
      // A descriptor numbered 0 to 2 is itself a standard stream by now and has to stay open.
      if (fd > STDERR_FILENO) ::close(fd);
    }
    for (const auto& [k, v] : env) {
      if (v == kUnset) {
        ::unsetenv(k.c_str());
      } else {
        ::setenv(k.c_str(), v.c_str(), 1);
      }
    }
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  status_ = -1;
  return true;
}

void ChildProcess::Signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

int ChildProcess::Poll() {
  if (pid_ <= 0) return status_;
  int status;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return -1;
  pid_ = -1;
  // Exit code 3 gives 3; death by SIGTERM (15) gives 143.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return status_;
}

int ChildProcess::WaitExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = Poll();
    // Tests pid_ and not the status, since Poll's -1 means still running. Polling before the
    // deadline check gives even a zero timeout one look.
    if (pid_ <= 0) return status;
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // Records 137 (128 + 9) without consulting what waitpid reported.
  status_ = 128 + SIGKILL;
}

std::string ChildProcess::Stdout() const { return ReadFileText(out_path_); }
std::string ChildProcess::Stderr() const { return ReadFileText(err_path_); }

}  // namespace att::e2e
