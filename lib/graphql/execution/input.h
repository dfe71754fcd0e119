// Coercion of field arguments (internal to the executor).
#ifndef GRAPHQL_EXECUTION_INPUT_H_
#define GRAPHQL_EXECUTION_INPUT_H_

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "lib/graphql/execution/field.h"
#include "lib/graphql/execution/operation.h"
#include "lib/graphql/json/json.h"
#include "lib/graphql/language/ast.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::execution {

// Coerces one argument by its definition `def` as CoerceArgumentValues (GraphQL
// specification 6.4.1) does: `given` is the argument as written in the document (null
// when it is not), `owner` the field or directive that holds it. A variable is put in from
// the operation's coerced variables; the argument's declared default is applied when the
// argument, or the variable it names, has no value. A nullable argument without any value
// stays kAbsent, and an explicit null is kNull; a non-null one fails in both cases (an
// explicit null is never replaced by a default).
//
// The error of a failed argument is the field error the caller records:
//   - a non-null argument without a value at run time: located at the node that lacks it
//     (the value, or `owner` when the argument is not written), no path (the caller puts
//     it at the field's path; for a directive's argument at the path of the object whose
//     selection holds it, none at the root), worded as the reference implementation
//     words it:
//       explicit null (also where the variable or the argument has a default):
//         `Argument "name" of non-null type "String!" must not be null.`
//       a variable without a value and no default (validation prevents it):
//         `Argument "n" of required type "Int!" was provided the variable "$v" which was
//         not provided a runtime value.`
//       no argument and no default (validation prevents it):
//         `Argument "n" of required type "Int!" was not provided.`
//   - a value of a kind its type does not take (validation prevents it): no location, and
//     the path holds the argument's name alone, which a field's error appends to the
//     field's path (a directive's error drops it).
std::expected<void, Error> CoerceArgument(const OperationContext& op, const schema::InputValue& def,
                                          const ast::Argument* given, const ast::Node& owner,
                                          ArgValue& out);

// Coerces the arguments of `node` (a field or a directive) by `defs` in declaration order
// with CoerceArgument, up to the first failure.
std::expected<void, Error> CoerceArguments(const OperationContext& op,
                                           std::span<const schema::InputValue> defs,
                                           ast::List<ast::Argument> given, const ast::Node& node,
                                           Arguments& out);

// A literal as JSON, variables put in (an absent variable is null in a list and leaves
// its member out of an object). Integers and floats keep their text.
json::Value LiteralToJson(const ast::Value& value, const json::Object* variables);

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_INPUT_H_
