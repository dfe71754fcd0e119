// The process-wide logger. Every entry goes to standard error as
// "YYYY/MM/DD HH:MM:SS " (local time), the text, and one line feed. A text that already
// ends in a line feed gets no second one; a multi-line text stays one entry. Entries are
// written whole, so entries from parallel tasks never interleave.
//
// Inside a `Batch` scope a thread's entries are collected and written together when the
// scope ends (or sooner, once they would no longer fit one atomic write): the statement
// log of one request is then one write(2) instead of one per statement, which under load
// is what the logging threads spent most of their time queueing for.
//
// One request writes at most kRequestLogBytes: past that, the entries of its Batch scope
// (and of work that charges its entries to it, see ChargeTo) are dropped and counted, and
// when the outermost scope ends one entry says how many bytes were dropped. A request that
// fails in a loop can then not fill the disk or hold up the other requests' entries.
#ifndef ATT_PKG_LOG_LOG_H_
#define ATT_PKG_LOG_LOG_H_

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace att::log {

// Writes one entry.
void Print(std::string_view text);

// Formats with fmt and writes one entry.
template <typename... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
  Print(fmt::format(format, std::forward<Args>(args)...));
}

// Writes `bytes` to standard error as they are, in order with the calling thread's
// entries; for texts that carry no prefix (stack traces). They count against the
// request's bytes like an entry.
void WriteRaw(std::string_view bytes);

// The most bytes of entries (prefixes and line feeds included) that one Batch scope
// writes; a request's ordinary entries (its SQL statements, a stack trace or two) take a
// few KiB.
inline constexpr size_t kRequestLogBytes = 64 * 1024;

// Collects the calling thread's entries while it lives and writes them, in order, when
// the outermost scope ends. The HTTP server opens one around each handler call, so a
// request's entries are on standard error before its answer leaves. Entries past
// kRequestLogBytes are dropped; the outermost scope then ends with the one entry
// "dropped N bytes of log entries of this request (limit 65536 bytes)".
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
};

// The bytes the entries of one Batch scope have used. Thread-safe.
class RequestAccount {
 public:
  // Counts `n` more bytes; false (and the bytes counted as dropped) once the entries of
  // the request pass kRequestLogBytes: everything after the first dropped entry is dropped.
  bool Admit(size_t n);
  size_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  void Reset();

 private:
  std::atomic<size_t> used_{0};
  std::atomic<size_t> dropped_{0};
};

// The account of the calling thread's open Batch, or null outside one. It stays valid
// until that outermost scope ends: hand it to work that runs on other threads for the
// same request and is over before the scope ends (an operation's parallel fields).
RequestAccount* CurrentAccount();

// While it lives, the calling thread's entries count against `account` (taken from
// CurrentAccount on another thread) instead of its own Batch's; null changes nothing.
class ChargeTo {
 public:
  explicit ChargeTo(RequestAccount* account);
  ~ChargeTo();
  ChargeTo(const ChargeTo&) = delete;
  ChargeTo& operator=(const ChargeTo&) = delete;

 private:
  RequestAccount* previous_;
  bool active_;
};

// `text` in double quotes, with backslash escapes for quotes, backslashes and control
// characters (\n, \t, \r, others as \xNN), so that a logged value can neither break its
// entry nor forge another (lib/graphql/text's AppendLogEscaped, which also writes the same without
// quotes).
std::string Quote(std::string_view text);

// The "YYYY/MM/DD HH:MM:SS " prefix for the current local time.
std::string Prefix();

// Collects the texts of every entry written while it lives (they still reach standard
// error unless `quiet`). For tests; captures nest, the innermost one receives entries.
class Capture {
 public:
  explicit Capture(bool quiet = true);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The texts of the entries, without prefix and without the final line feed.
  std::vector<std::string> Lines() const;
  // Whole output as it would have appeared on standard error, prefixes stripped.
  std::string Text() const;
  void Clear();

 private:
  friend void Print(std::string_view text);
  void Add(std::string_view text);

  bool quiet_;
  Capture* previous_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace att::log

#endif  // ATT_PKG_LOG_LOG_H_
