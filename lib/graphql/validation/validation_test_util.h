// Helpers for the engine tests: the two test schemas and a one-call validate.
#ifndef GRAPHQL_VALIDATION_VALIDATION_TEST_UTIL_H_
#define GRAPHQL_VALIDATION_VALIDATION_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/graphql/language/parser.h"
#include "lib/graphql/schema/schema.h"
#include "lib/graphql/validation/office_schema.h"
#include "lib/graphql/validation/test_schema.h"
#include "lib/graphql/validation/validate.h"

namespace graphql::validation::testing {

inline const schema::Schema& TestSchema() {
  static const schema::SchemaPtr schema = [] {
    std::vector<schema::SchemaSource> sources{{"test.graphql", std::string(kTestSchemaSdl)}};
    auto loaded = schema::LoadSchema(sources);
    if (!loaded) {
      for (const auto& e : loaded.error()) ADD_FAILURE() << schema::LoadErrorText(e);
      std::abort();
    }
    return *loaded;
  }();
  return *schema;
}

inline const schema::Schema& OfficeSchema() {
  static const schema::SchemaPtr schema = [] {
    std::vector<schema::SchemaSource> sources{{"office.graphql", std::string(kOfficeSchemaSdl)}};
    auto loaded = schema::LoadSchema(sources);
    if (!loaded) {
      for (const auto& e : loaded.error()) ADD_FAILURE() << schema::LoadErrorText(e);
      std::abort();
    }
    return *loaded;
  }();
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
