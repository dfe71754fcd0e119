// Errors of a GraphQL response and the per-operation list they are recorded in.
#ifndef GRAPHQL_EXECUTION_ERRORS_H_
#define GRAPHQL_EXECUTION_ERRORS_H_

#include <any>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "lib/graphql/json/json.h"

namespace graphql::execution {

// One step of a response path: a response key or a list index.
using PathSegment = std::variant<std::string, int64_t>;
using Path = std::vector<PathSegment>;

// A 1-based position in the query text; 0 means unknown (the member is then not written).
struct ErrorLocation {
  uint32_t line = 0;
  uint32_t column = 0;
  bool operator==(const ErrorLocation&) const = default;
};

struct GraphQLError {
  std::string message;
  Path path;                             // empty: no "path" member
  std::vector<ErrorLocation> locations;  // empty: no "locations" member
  json::Object extensions;               // e.g. {"code": "GRAPHQL_PARSE_FAILED"}
  // Not written: the violated validation rule, and what caused the error.
  std::string rule;
  std::any cause;

  GraphQLError() = default;
  explicit GraphQLError(std::string msg) : message(std::move(msg)) {}
  GraphQLError(std::string msg, Path p) : message(std::move(msg)), path(std::move(p)) {}

  // Sets extensions.code.
  GraphQLError& WithCode(std::string_view code);
  // The "code" extension, or empty.
  std::string_view code() const;
};

// Shapes every error before it is added to a response. `user` is the opaque value the
// operation was started with (see Executor::Execute).
using ErrorPresenter = std::function<GraphQLError(const void* user, GraphQLError error)>;
// Turns an unexpected failure (an exception that escaped a field) into the error that is
// reported in its place.
using RecoverFunc = std::function<GraphQLError(const void* user, std::exception_ptr failure)>;

// The error reported for an unexpected failure when no recover function is installed.
GraphQLError DefaultRecover(const void* user, std::exception_ptr failure);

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
  void AddError(GraphQLError error, const Path& current = {});
  // Records a plain error text at `current`.
  void AddError(std::string message, const Path& current);

  // Whether an error whose path equals `path` exactly has been recorded.
  bool HasErrorAt(const Path& path) const;
  // A copy of the recorded errors in recording order.
  std::vector<GraphQLError> Errors() const;
  bool HasErrors() const;

  // The recover function's error for `failure` (DefaultRecover when none is installed).
  GraphQLError Recover(std::exception_ptr failure) const;

  const void* user() const { return user_; }

 private:
  ErrorPresenter presenter_;
  RecoverFunc recover_;
  const void* user_;
  mutable std::mutex mu_;
  std::vector<GraphQLError> errors_;
};

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_ERRORS_H_
