// Writing values and type references back in GraphQL syntax, as the reference
// implementation's print does: `"No longer supported"`, `[1, 2]`, `{a: 1, b: [true]}`,
// `[String!]!`. Used for introspection's defaultValue and in error messages.
#ifndef GRAPHQL_LANGUAGE_PRINTER_H_
#define GRAPHQL_LANGUAGE_PRINTER_H_

#include <string>
#include <string_view>

#include "lib/graphql/language/ast.h"

namespace graphql {

// Appends the value. A string is written as a quoted string with JSON-style escapes
// (block strings as block strings, as print does; see PrintValueAsLiteral otherwise).
void AppendValue(std::string& out, const ast::Value& value);
std::string PrintValue(const ast::Value& value);

// Like PrintValue but block strings are written as ordinary quoted strings: the form the
// reference implementation gives a default value in introspection (it prints the coerced
// value, which has forgotten how it was written).
std::string PrintValueAsLiteral(const ast::Value& value);

void AppendType(std::string& out, const ast::Type& type);
std::string PrintType(const ast::Type& type);

// `text` as a GraphQL quoted string: "..." with \" \\ \b \f \n \r \t and \u00XX for other
// control characters (U+0000-U+001F, U+007F-U+009F), everything else unchanged.
std::string PrintString(std::string_view text);
void AppendString(std::string& out, std::string_view text);

// `text` as a block string """...""" the way the reference printer writes descriptions.
std::string PrintBlockString(std::string_view text);

}  // namespace graphql

#endif  // GRAPHQL_LANGUAGE_PRINTER_H_
