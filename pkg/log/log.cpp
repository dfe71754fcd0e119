#include "pkg/log/log.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

namespace att::log {
namespace {

std::mutex& OutputMutex() {
  static std::mutex mu;
  return mu;
}

Capture* current_capture = nullptr;  // guarded by OutputMutex()

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;  // nothing sensible to do when standard error is gone
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string Prefix() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void Print(std::string_view text) {
  std::string entry = Prefix();
  entry.append(text);
  if (entry.back() != '\n') entry.push_back('\n');
  std::lock_guard<std::mutex> lock(OutputMutex());
  if (current_capture != nullptr) {
    current_capture->Add(text);
    if (current_capture->quiet_) return;
  }
  WriteAll(STDERR_FILENO, entry);
}

Capture::Capture(bool quiet) : quiet_(quiet) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  previous_ = current_capture;
  current_capture = this;
}

Capture::~Capture() {
  std::lock_guard<std::mutex> lock(OutputMutex());
  current_capture = previous_;
}

void Capture::Add(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::lock_guard<std::mutex> lock(mu_);
  lines_.emplace_back(text);
}

std::vector<std::string> Capture::Lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lines_;
}

std::string Capture::Text() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out;
  for (const auto& l : lines_) {
    out += l;
    out += '\n';
  }
  return out;
}

void Capture::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  lines_.clear();
}

}  // namespace att::log
