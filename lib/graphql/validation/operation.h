// Choosing the operation of a document that a request asks for.
#ifndef GRAPHQL_VALIDATION_OPERATION_H_
#define GRAPHQL_VALIDATION_OPERATION_H_

#include <expected>
#include <string>
#include <string_view>

#include "lib/graphql/language/ast.h"
#include "lib/graphql/language/error.h"

namespace graphql::validation {

// With an empty `name` and exactly one operation in `document`, that operation;
// otherwise the first operation whose name equals `name` (an empty name matches an
// anonymous operation). Errors: "no operation provided" for a document without
// operations, "operation <name> not found" when nothing matches (so two operations and
// an empty name give "operation  not found"); the Error has the message only.
std::expected<const ast::OperationDefinition*, Error> GetOperation(const ast::Document& document,
                                                                   std::string_view name);

}  // namespace graphql::validation

#endif  // GRAPHQL_VALIDATION_OPERATION_H_
