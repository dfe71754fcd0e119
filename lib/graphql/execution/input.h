// Coercion of field arguments (internal to the executor).
#ifndef GRAPHQL_EXECUTION_INPUT_H_
#define GRAPHQL_EXECUTION_INPUT_H_

#include <string>
#include <string_view>

#include "lib/graphql/execution/field.h"
#include "lib/graphql/execution/operation.h"
#include "lib/graphql/json/json.h"
#include "lib/graphql/language/ast.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::execution {

// Coerces the arguments of `node` (variables put in, declared defaults applied) by the
// field's definitions in declaration order. On the first failure returns false with the
// message and the name of the failing argument.
bool CoerceArguments(const OperationContext& op, const schema::Field& field, const ast::Field& node,
                     Arguments& out, std::string& message, std::string_view& failed_argument);

// A literal as JSON, variables put in (an absent variable is null in a list and leaves
// its member out of an object). Integers and floats keep their text.
json::Value LiteralToJson(const ast::Value& value, const json::Object* variables);

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_INPUT_H_
