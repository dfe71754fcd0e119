// The process-wide logger. Every entry goes to standard error as
// "YYYY/MM/DD HH:MM:SS " (local time), the text, and one line feed. A text that already
// ends in a line feed gets no second one; a multi-line text stays one entry. Entries are
// written whole, so entries from parallel tasks never interleave.
//
// Inside a `Batch` scope a thread's entries are collected and written together when the
// scope ends (or sooner, once they would no longer fit one atomic write): the statement
// log of one request is then one write(2) instead of one per statement, which under load
// is what the logging threads spent most of their time queueing for.
#ifndef ATT_PKG_LOG_LOG_H_
#define ATT_PKG_LOG_LOG_H_

#include <fmt/format.h>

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
// entries; for texts that carry no prefix (stack traces).
void WriteRaw(std::string_view bytes);

// Collects the calling thread's entries while it lives and writes them, in order, when
// the outermost scope ends. The HTTP server opens one around each handler call, so a
// request's entries are on standard error before its answer leaves.
class Batch {
 public:
  Batch();
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
};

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
