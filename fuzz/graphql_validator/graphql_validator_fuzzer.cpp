// libFuzzer target: any input the parser accepts must validate without crashing, against
// both the service schema and the test schema. Built and run like every target:
//   scripts/fuzz 60 graphql_validator
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "graphqls/sources.h"
#include "lib/graphql/language/parser.h"
#include "lib/graphql/schema/schema.h"
#include "lib/graphql/validation/operation.h"
#include "lib/graphql/validation/test_schema.h"
#include "lib/graphql/validation/validate.h"

namespace {

const graphql::schema::Schema& Load(bool real) {
  static const graphql::schema::SchemaPtr schemas[2] = {
      *graphql::schema::LoadSchema(std::vector<graphql::schema::SchemaSource>{
          {"test.graphql", std::string(graphql::validation::testing::kTestSchemaSdl)}}),
      *graphql::schema::LoadSchema(att::graphqls::SchemaSources()),
  };
  return *schemas[real ? 1 : 0];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  graphql::ParseOptions options;
  options.allow_empty_document = true;
  auto parsed = graphql::Parse(std::move(text), "fuzz", options);
  if (!parsed) return 0;
  for (bool real : {false, true}) {
    auto errors = graphql::validation::Validate(Load(real), **parsed);
    for (const auto& e : errors) {
      if (e.message.empty()) __builtin_trap();
    }
  }
  (void)graphql::validation::GetOperation(**parsed, "");
  return 0;
}
