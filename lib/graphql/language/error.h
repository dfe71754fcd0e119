// The engine's one error type. Every stage reports its failures as graphql::Error,
// carried as std::expected<T, Error> or, where a stage reports several, a
// std::vector<Error> in the order they were found:
//   - parsing (Parse): one error; message "Syntax Error: ...", one location, the byte
//     offset and the name of the source;
//   - schema loading (schema::LoadSchema): every error, each with one location and the
//     name of its source;
//   - validation (validation::Validate): every error, each with its locations in the
//     order the rule names them and the rule's name;
//   - the parsed-query cache: the parser's or the validator's errors, tagged with the
//     code extension the response reports (see cache::ParsedQueryCache::GetOrParse);
//   - execution: the errors of the response, with path, locations and extensions.
// A response writes "message", "path", "locations" and "extensions" (each only when it is
// set); rule, source name, offset and cause are never written.
//
//   auto doc = graphql::Parse("{ a");
//   if (!doc) Report(doc.error().message, doc.error().locations[0]);
//
// Nothing on a success path builds one: a stage constructs an Error only when it fails.
#ifndef GRAPHQL_LANGUAGE_ERROR_H_
#define GRAPHQL_LANGUAGE_ERROR_H_

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/graphql/json/json.h"
#include "lib/graphql/language/source.h"

namespace graphql {

// One step of a response path: a response key or a list index.
using PathSegment = std::variant<std::string, int64_t>;
using Path = std::vector<PathSegment>;

// The codes the engine puts in extensions.code: a document that does not parse, and one
// that fails validation or whose variables do not coerce.
inline constexpr std::string_view kParseFailedCode = "GRAPHQL_PARSE_FAILED";
inline constexpr std::string_view kValidationFailedCode = "GRAPHQL_VALIDATION_FAILED";

struct Error {
  std::string message;
  // Positions in the source the error concerns (a line of 0 is not written); empty: no
  // "locations" member.
  std::vector<SourceLocation> locations;
  Path path;                // empty: no "path" member
  json::Object extensions;  // e.g. {"code": "GRAPHQL_PARSE_FAILED"}; empty: not written
  // The violated validation rule (static storage, e.g. "FieldsOnCorrectType"); empty for
  // every other error.
  std::string_view rule;
  // The name of the source a syntax or schema error is in; empty for the others.
  std::string source_name;
  uint32_t offset = 0;  // a syntax error's byte offset in its source
  std::any cause;       // what caused the error, for the caller's own use

  Error() = default;
  explicit Error(std::string msg) : message(std::move(msg)) {}
  Error(std::string msg, Path p) : message(std::move(msg)), path(std::move(p)) {}

  // Sets extensions.code.
  Error& WithCode(std::string_view code);
  // The "code" extension, or empty.
  std::string_view code() const;
};

}  // namespace graphql

#endif  // GRAPHQL_LANGUAGE_ERROR_H_
