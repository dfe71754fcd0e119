/*
 * Cuts log text into entries and captures standard error in a temporary file. The capture swaps
 * file descriptor 2 itself, so raw writes and stdio output both reach the file. The old descriptor
 * is kept as a duplicate for the destructor, so nested objects have to end in the reverse order of
 * their making.
 */
#include "tests/support/stderr_log.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace att::e2e {

// Not std::regex: its matcher recurses per character and overflows the stack on the long
// lines some tests write.
bool HasLogPrefix(std::string_view line) {
  static constexpr std::string_view kShape = "0000/00/00 00:00:00 ";
  static_assert(kShape.size() == kLogPrefixSize);
  if (line.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    // A '0' in the shape accepts any digit, and other characters must match exactly. Ranges are
    // not checked: "9999/99/99 99:99:99 " passes.
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

std::vector<std::string> LogEntries(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (HasLogPrefix(line)) {
      out.push_back(line.substr(kLogPrefixSize));
    } else if (!out.empty()) {
      out.back() += "\n" + line;
    } else {
      out.push_back(line);
    }
  }
  return out;
}

StderrToFile::StderrToFile() {
  std::string name = (std::filesystem::temp_directory_path() / "att-stderr-XXXXXX").string();
  int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("cannot make a file from " + name);
  path_ = name;
  // Must come before the dup2 below, which closes the old descriptor 2.
  saved_ = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrToFile::~StderrToFile() {
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  ::unlink(path_.c_str());
}

std::string StderrToFile::Text() const { return ReadFileText(path_); }

}  // namespace att::e2e
