// Parsing GraphQL documents (October 2021 specification, sections 2 and 3).
//
// One grammar serves requests and schema files: a document may hold executable
// definitions and type-system definitions/extensions; validation decides what is allowed
// where (a request with a type definition fails the ExecutableDefinitions rule, as in the
// reference implementation).
//
// Descriptions are accepted on type-system definitions only (the October 2021 grammar);
// a description before an operation or fragment fails with "Syntax Error: Unexpected
// description, descriptions are supported only on type definitions.".
//
// Limits, so that no input can exhaust the stack or memory (a failure is an ordinary
// syntax error at the offending token):
//   - nesting: at most ParseOptions::max_depth (default kDefaultMaxDepth = 256) levels of
//     selection sets, list/object values and list types, counted together along one path;
//     deeper input fails with
//     "Syntax Error: Document nesting exceeds 256 levels. Parsing aborted.";
//   - size: at most ParseOptions::max_tokens (default kDefaultMaxTokens = 100000) tokens,
//     counted like the reference implementation's maxTokens option (comments and <EOF>
//     do not count); more fails with
//     "Syntax Error: Document contains more than 100000 tokens. Parsing aborted.".
// A real query is far from both (the full introspection query is about 300 tokens and 9
// levels deep).
#ifndef GRAPHQL_LANGUAGE_PARSER_H_
#define GRAPHQL_LANGUAGE_PARSER_H_

#include <cstdint>
#include <expected>
#include <string>

#include "lib/graphql/language/ast.h"
#include "lib/graphql/language/error.h"
#include "lib/graphql/language/source.h"

namespace graphql {

inline constexpr uint32_t kDefaultMaxDepth = 256;
inline constexpr uint32_t kDefaultMaxTokens = 100000;

struct ParseOptions {
  uint32_t max_depth = kDefaultMaxDepth;
  uint32_t max_tokens = kDefaultMaxTokens;
  // Accept a document without definitions (empty text, only comments or white space).
  // Off: such a document fails with "Syntax Error: Unexpected <EOF>." as in the
  // reference implementation. Schema files may be empty, so the schema loader turns it on.
  bool allow_empty_document = false;
};

// Parses `text` (kept by the returned document) named `source_name`. A syntax error is an
// Error (error.h) with the whole message in the reference implementation's style
// ("Syntax Error: Expected Name, found <EOF>."), one location, its byte offset (`offset`)
// and `source_name`.
std::expected<ast::DocumentPtr, Error> Parse(
    std::string text, std::string source_name = std::string(Source::kDefaultName),
    const ParseOptions& options = {});

}  // namespace graphql

#endif  // GRAPHQL_LANGUAGE_PARSER_H_
