// The operation context (everything the executor needs to run one operation, built by the
// transport before execution and only read afterwards) and variable coercion.
#ifndef GRAPHQL_EXECUTION_OPERATION_H_
#define GRAPHQL_EXECUTION_OPERATION_H_

#include <chrono>
#include <expected>
#include <functional>

#include "lib/graphql/execution/errors.h"
#include "lib/graphql/execution/field.h"
#include "lib/graphql/execution/function_ref.h"
#include "lib/graphql/json/json.h"
#include "lib/graphql/language/ast.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::execution {

// Wraps a field's step; must call `next` exactly once to run it (or fail the call).
// An empty middleware passes straight through at no cost.
using FieldMiddleware = std::function<void(FieldCall& call, FunctionRef<void()> next)>;

struct OperationContext {
  ast::DocumentPtr document;                            // validated
  const ast::OperationDefinition* operation = nullptr;  // in `document`
  json::Object variables;                               // coerced (CoerceVariableValues)
  // Whether __schema and __type are served ("introspection disabled" otherwise).
  bool introspection = false;
  // Around every field's resolver call (root fields included).
  FieldMiddleware field_middleware;
  RecoverFunc recover;             // empty: DefaultRecover
  ErrorPresenter error_presenter;  // empty: errors pass unchanged
  std::chrono::system_clock::time_point read_start;
  std::chrono::system_clock::time_point read_end;
};

// Coerces request variables against the operation's variable definitions (GraphQL
// specification 6.1.2). The result holds a value for every variable that was given or has
// a default; numbers keep their text. String and ID variables also take JSON numbers, ID
// variables JSON integers, Int variables JSON integers of up to 64 bits and strings of a
// decimal integer, as the argument coercion of the executor expects.
//
// A failure is one error with code "GRAPHQL_VALIDATION_FAILED", e.g.
// `Variable "$email" of required type "String!" was not provided.`, with the location of
// the variable definition. `input` is taken by value so that large strings move into the
// result.
std::expected<json::Object, Error> CoerceVariableValues(const schema::Schema& schema,
                                                        const ast::Document& document,
                                                        const ast::OperationDefinition& operation,
                                                        json::Object input);

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_OPERATION_H_
