// What a process writes to standard error, as a test reads it: the log's entries (each
// begins with the "YYYY/MM/DD HH:MM:SS " prefix; lines without one continue the entry
// before them), and this process's own standard error pointed at a file, for a test that
// must see what is written past the logger (raw stack traces, batched entries).
//
//   StderrToFile err;
//   ... code that writes to standard error ...
//   EXPECT_EQ(LogEntries(err.Text()).back(), "outside a batch");
#ifndef ATT_TESTS_SUPPORT_STDERR_LOG_H_
#define ATT_TESTS_SUPPORT_STDERR_LOG_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace att::e2e {

// The length of the prefix "YYYY/MM/DD HH:MM:SS " (date, time and one blank).
inline constexpr size_t kLogPrefixSize = 20;

// Whether `line` starts with the prefix: digits where the date and time have them, the
// separators where they stand.
bool HasLogPrefix(std::string_view line);

// The text of each entry in `text`, its prefix removed; a line without the prefix is
// joined to the entry before it with "\n" (an entry of its own when it comes first).
std::vector<std::string> LogEntries(std::string_view text);

// Points this process's standard error (file descriptor 2) at a fresh temporary file
// while the object lives; the destructor puts back what was there before (so nested ones
// end in order) and removes the file.
class StderrToFile {
 public:
  StderrToFile();  // throws std::runtime_error when the file cannot be made
  ~StderrToFile();
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;

  // Everything written to standard error since the object was made.
  std::string Text() const;

 private:
  std::string path_;
  int saved_ = -1;
};

}  // namespace att::e2e

#endif  // ATT_TESTS_SUPPORT_STDERR_LOG_H_
