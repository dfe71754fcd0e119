// The process-wide logger. Every entry goes to standard error as
// "YYYY/MM/DD HH:MM:SS " (local time), the text, and one line feed. A text that already
// ends in a line feed gets no second one; a multi-line text stays one entry. Entries are
// written whole, so entries from parallel tasks never interleave.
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
