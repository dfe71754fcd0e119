#include "pkg/log/log.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>

#include "lib/graphql/text/escape.h"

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
  std::string pending;     // whole entries, at most PIPE_BUF bytes
  RequestAccount account;  // of the outermost scope
};
thread_local ThreadBatch t_batch;
// Set by ChargeTo: the account the thread's entries count against instead.
thread_local RequestAccount* t_charge = nullptr;

// Whether an entry of `n` bytes is written: false once the request it belongs to has
// used its bytes. Entries outside any Batch are always written.
bool Admit(size_t n) {
  if (t_charge != nullptr) return t_charge->Admit(n);
  if (t_batch.depth > 0) return t_batch.account.Admit(n);
  return true;
}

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
  if (!Admit(entry.size())) return;
  if (live_captures.load(std::memory_order_acquire) != 0) {
    std::unique_lock<std::mutex> lock(OutputMutex());
    if (current_capture != nullptr) {
      current_capture->Add(text);
      if (current_capture->quiet_) return;
    }
  }
  Emit(entry);
}

void WriteRaw(std::string_view bytes) {
  if (!Admit(bytes.size())) return;
  Emit(bytes);
}

Batch::Batch() { ++t_batch.depth; }

Batch::~Batch() {
  ThreadBatch& b = t_batch;
  if (b.depth > 1) {
    --b.depth;
    return;
  }
  if (size_t dropped = b.account.dropped(); dropped > 0) {
    b.account.Reset();  // the report itself is always written
    Printf("dropped {} bytes of log entries of this request (limit {} bytes)", dropped,
           kRequestLogBytes);
  }
  b.depth = 0;
  b.account.Reset();
  WriteOut(b.pending);
  b.pending.clear();
}

bool RequestAccount::Admit(size_t n) {
  size_t before = used_.fetch_add(n, std::memory_order_relaxed);
  if (before + n <= kRequestLogBytes) return true;
  dropped_.fetch_add(n, std::memory_order_relaxed);
  return false;
}

void RequestAccount::Reset() {
  used_.store(0, std::memory_order_relaxed);
  dropped_.store(0, std::memory_order_relaxed);
}

RequestAccount* CurrentAccount() {
  if (t_charge != nullptr) return t_charge;
  return t_batch.depth > 0 ? &t_batch.account : nullptr;
}

ChargeTo::ChargeTo(RequestAccount* account) : previous_(t_charge), active_(account != nullptr) {
  if (active_) t_charge = account;
}

ChargeTo::~ChargeTo() {
  if (active_) t_charge = previous_;
}

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  ::att::text::AppendLogEscaped(out, text, false);
  out.push_back('"');
  return out;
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
