// The server's root-field table against the schema it serves: one row for every root
// field the schema declares and none for a field it lacks, so that a field added to
// graphqls/ without its row (or a row left behind) fails here rather than at run time.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "graph/generated/executable_schema.h"
#include "graph/resolver/resolver.h"

namespace att::resolver {
namespace {

using generated::Lane;
using generated::RootField;

std::string Key(std::string_view type, std::string_view field) {
  return std::string(type) + "." + std::string(field);
}

TEST(RootFields, OneRowPerRootFieldOfTheSchema) {
  const graphql::schema::SchemaPtr schema = generated::ParsedSchema();
  std::set<std::string> declared;
  for (const graphql::schema::NamedType* root : {schema->query_type(), schema->mutation_type()}) {
    ASSERT_NE(root, nullptr);
    for (const graphql::schema::Field& f : root->fields()) {
      if (!f.meta) declared.insert(Key(root->name(), f.name));
    }
  }
  std::map<std::string, int> rows;
  for (const RootField& f : RootFields()) {
    ++rows[Key(f.type, f.name)];
    EXPECT_NE(f.resolve, nullptr) << Key(f.type, f.name);
  }
  for (const std::string& field : declared) {
    EXPECT_EQ(rows[field], 1) << field << ": every root field of the schema has exactly one row";
  }
  for (const auto& [row, n] : rows) {
    EXPECT_TRUE(declared.contains(row)) << row << ": a row for a field the schema lacks";
  }
  // The table also binds: the executable schema accepts it.
  auto es = generated::ExecutableSchema::New({RootFields(), schema});
  EXPECT_TRUE(es.has_value()) << (es ? "" : es.error());
}

TEST(RootFields, ClockInsAndClockOutsRunOnTheClockLane) {
  std::vector<std::string> clock;
  for (const RootField& f : RootFields()) {
    if (f.lane == Lane::kClock) clock.push_back(Key(f.type, f.name));
  }
  EXPECT_EQ(clock, (std::vector<std::string>{"Mutation.mutationClockInAttendance",
                                             "Mutation.mutationClockOutAttendance"}));
}

}  // namespace
}  // namespace att::resolver
