#include "pkg/log/log.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>

namespace att::log {
namespace {

std::mutex& OutputMutex() {
  static std::mutex mu;
  return mu;
}

Capture* current_capture = nullptr;  // guarded by OutputMutex()
// Captures alive; while there are none, Print needs no lock at all.
std::atomic<int> live_captures{0};

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n <= 0) return;  // nothing sensible to do when standard error is gone
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string Prefix() {
  // localtime_r takes the C library's time-zone lock on every call; the prefix changes
  // once a second, so each thread keeps its last one.
  thread_local time_t cached_second = -1;
  thread_local char cached[64];
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec != cached_second) {
    struct tm tm;
    localtime_r(&ts.tv_sec, &tm);
    std::snprintf(cached, sizeof cached, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    cached_second = ts.tv_sec;
  }
  return cached;
}

namespace {

// Writes whole entries. One write(2) of at most PIPE_BUF bytes lands whole on a pipe, and
// whole at its own offset on a file, so such writes cannot interleave and need no lock;
// holding one across the write made every logging thread queue behind the slowest write.
void WriteOut(std::string_view bytes) {
  if (bytes.empty()) return;
  if (live_captures.load(std::memory_order_acquire) == 0 && bytes.size() <= PIPE_BUF) {
    ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n == static_cast<ssize_t>(bytes.size()) || n <= 0) return;
    std::lock_guard<std::mutex> lock(OutputMutex());  // partly written: finish it
    WriteAll(STDERR_FILENO, bytes.substr(static_cast<size_t>(n)));
    return;
  }
  std::lock_guard<std::mutex> lock(OutputMutex());
  WriteAll(STDERR_FILENO, bytes);
}

struct ThreadBatch {
  int depth = 0;
  std::string pending;  // whole entries, at most PIPE_BUF bytes
};
thread_local ThreadBatch t_batch;

// Writes now, or adds to the open batch; a batch never grows past one atomic write.
void Emit(std::string_view bytes) {
  ThreadBatch& b = t_batch;
  if (b.depth == 0) return WriteOut(bytes);
  if (b.pending.size() + bytes.size() > PIPE_BUF) {
    WriteOut(b.pending);
    b.pending.clear();
    if (bytes.size() > PIPE_BUF) return WriteOut(bytes);
  }
  b.pending.append(bytes);
}

}  // namespace

void Print(std::string_view text) {
  std::string entry = Prefix();
  entry.append(text);
  if (entry.back() != '\n') entry.push_back('\n');
  if (live_captures.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> lock(OutputMutex());
    if (current_capture != nullptr) {
      current_capture->Add(text);
      if (current_capture->quiet_) return;
    }
  }
  Emit(entry);
}

void WriteRaw(std::string_view bytes) { Emit(bytes); }

Batch::Batch() { ++t_batch.depth; }

Batch::~Batch() {
  ThreadBatch& b = t_batch;
  if (--b.depth > 0) return;
  WriteOut(b.pending);
  b.pending.clear();
}

Capture::Capture(bool quiet) : quiet_(quiet) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  previous_ = current_capture;
  current_capture = this;
  live_captures.fetch_add(1, std::memory_order_release);
}

Capture::~Capture() {
  std::lock_guard<std::mutex> lock(OutputMutex());
  current_capture = previous_;
  live_captures.fetch_sub(1, std::memory_order_release);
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
