// Errors are plain values that carry a text. Services return a result and an error side
// by side: a value and no error, an error, both (the caller reports the error and drops
// the value), or neither.
#ifndef ATT_PKG_ERRORS_ERRORS_H_
#define ATT_PKG_ERRORS_ERRORS_H_

#include <optional>
#include <string>
#include <utility>

namespace att {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  bool operator==(const Error& other) const { return message_ == other.message_; }

 private:
  std::string message_;
};

// No value means no error.
using Err = std::optional<Error>;

// The text a log line prints for an error: its message, or "<nil>" for no error.
inline std::string ErrText(const Err& err) { return err ? err->message() : "<nil>"; }

template <typename T>
struct Result {
  std::optional<T> value;
  Err error;
};

}  // namespace att

#endif  // ATT_PKG_ERRORS_ERRORS_H_
