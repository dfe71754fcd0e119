// The per-operation list of a GraphQL response's errors (graphql::Error, error.h), and the
// hooks that shape them.
#ifndef GRAPHQL_EXECUTION_ERRORS_H_
#define GRAPHQL_EXECUTION_ERRORS_H_

#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/graphql/language/error.h"

namespace graphql::execution {

// Shapes every error before it is added to a response. `user` is the opaque value the
// operation was started with (see Executor::Execute).
using ErrorPresenter = std::function<Error(const void* user, Error error)>;
// Turns an unexpected failure (an exception that escaped a field) into the error that is
// reported in its place.
using RecoverFunc = std::function<Error(const void* user, std::exception_ptr failure)>;

// The error reported for an unexpected failure when no recover function is installed.
Error DefaultRecover(const void* user, std::exception_ptr failure);

// An internal fault that no field recovers from: it leaves Execute (and the task that ran
// it) for the caller's last-resort handling. Thrown for a field the executor cannot
// serve ("unknown field \"x\"").
class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The errors of one running operation. Safe to use from the operation's parallel fields.
class ResponseContext {
 public:
  ResponseContext(ErrorPresenter presenter, RecoverFunc recover, const void* user = nullptr);

  // Records `error`: it keeps its own path or gets `current` when it has none, then passes
  // through the presenter. `current` is the path of the field being resolved (empty
  // outside a field).
  void AddError(Error error, const Path& current = {});
  // Records a plain error text at `current`.
  void AddError(std::string message, const Path& current);

  // Whether an error whose path equals `path` exactly has been recorded.
  bool HasErrorAt(const Path& path) const;
  // A copy of the recorded errors in recording order.
  std::vector<Error> Errors() const;
  bool HasErrors() const;

  // The recover function's error for `failure` (DefaultRecover when none is installed).
  Error Recover(std::exception_ptr failure) const;

  const void* user() const { return user_; }

 private:
  ErrorPresenter presenter_;
  RecoverFunc recover_;
  const void* user_;
  mutable std::mutex mu_;
  std::vector<Error> errors_;
};

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_ERRORS_H_
