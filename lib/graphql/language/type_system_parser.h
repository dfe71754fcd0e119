// The type-system grammar (internal to the parser; used by parser.cpp only): schema,
// type and directive definitions and their extensions, as schema files hold them. A
// request rarely holds any, so it runs out of line through ParserCore's public interface.
#ifndef GRAPHQL_LANGUAGE_TYPE_SYSTEM_PARSER_H_
#define GRAPHQL_LANGUAGE_TYPE_SYSTEM_PARSER_H_

#include "lib/graphql/language/ast.h"
#include "lib/graphql/language/parser_core.h"

namespace graphql::ast::parser_internal {

// At the definition that `keyword` starts (kSchema to kDirective), or at its description.
const Definition* ParseTypeSystemDefinition(ParserCore& p, Keyword keyword);

// At `extend`.
const Definition* ParseTypeSystemExtension(ParserCore& p);

}  // namespace graphql::ast::parser_internal

#endif  // GRAPHQL_LANGUAGE_TYPE_SYSTEM_PARSER_H_
