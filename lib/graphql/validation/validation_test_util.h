// Helpers for the engine tests: the two test schemas and a one-call validate.
#ifndef GRAPHQL_VALIDATION_VALIDATION_TEST_UTIL_H_
#define GRAPHQL_VALIDATION_VALIDATION_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lib/graphql/language/parser.h"
#include "lib/graphql/schema/schema.h"
#include "lib/graphql/validation/office_schema.h"
#include "lib/graphql/validation/test_schema.h"
#include "lib/graphql/validation/validate.h"

namespace graphql::validation::testing {

// The schema of one SDL text; a test schema that does not load ends the test program.
inline schema::SchemaPtr LoadOrAbort(const char* name, std::string_view sdl) {
  std::vector<schema::SchemaSource> sources{{name, std::string(sdl)}};
  auto loaded = schema::LoadSchema(sources);
  if (!loaded) {
    for (const auto& e : loaded.error()) ADD_FAILURE() << schema::LoadErrorText(e);
    std::abort();
  }
  return *loaded;
}

inline const schema::Schema& TestSchema() {
  static const schema::SchemaPtr schema = LoadOrAbort("test.graphql", kTestSchemaSdl);
  return *schema;
}

inline const schema::Schema& OfficeSchema() {
  static const schema::SchemaPtr schema = LoadOrAbort("office.graphql", kOfficeSchemaSdl);
  return *schema;
}

// Parses (the text must parse) and validates.
inline std::vector<Error> ValidateText(const schema::Schema& schema, const std::string& text) {
  auto parsed = Parse(text);
  if (!parsed) {
    ADD_FAILURE() << "does not parse: " << parsed.error().message << "\n" << text;
    return {};
  }
  return Validate(schema, **parsed);
}

}  // namespace graphql::validation::testing

#endif  // GRAPHQL_VALIDATION_VALIDATION_TEST_UTIL_H_
