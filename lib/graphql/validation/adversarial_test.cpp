// Documents built to make a validator slow or crash. Each must come back, refused or
// accepted, with a sensible result; speed is measured in bench/, not here.
#include <gtest/gtest.h>

#include <string>

#include "lib/graphql/validation/validation_test_util.h"

namespace graphql::validation {
namespace {

using testing::TestSchema;
using testing::ValidateText;

bool HasRule(const std::vector<Error>& errors, std::string_view rule) {
  for (const auto& e : errors) {
    if (e.rule == rule) return true;
  }
  return false;
}

TEST(Adversarial, TenThousandSameNamedFieldsWithDifferingArguments) {
  std::string query = "{ dog {";
  for (int i = 0; i < 10000; ++i) query += " isAtLocation(x: " + std::to_string(i) + ")";
  query += " } }";
  auto errors = ValidateText(TestSchema(), query);
  ASSERT_EQ(errors.size(), 101u);  // the limit, then the "limit reached" error
  EXPECT_EQ(errors.front().rule, "OverlappingFieldsCanBeMerged");
}

TEST(Adversarial, TenThousandIdenticalFieldsAreValid) {
  std::string query = "{ dog {";
  for (int i = 0; i < 10000; ++i) query += " owner { name }";
  query += " } }";
  EXPECT_TRUE(ValidateText(TestSchema(), query).empty());
}

TEST(Adversarial, ManyDistinctSubselectionsAreBounded) {
  // Pairwise different sub-selections under one key: either checked fully or refused
  // as too complex, never left running.
  std::string query = "{ dog {";
  for (int i = 0; i < 3000; ++i) query += " owner { a" + std::to_string(i) + ": name }";
  query += " } }";
  auto errors = ValidateText(TestSchema(), query);
  for (const auto& e : errors) EXPECT_EQ(e.rule, "OverlappingFieldsCanBeMerged") << e.message;
}

TEST(Adversarial, TenThousandDirectivesOnOneField) {
  std::string query = "{ dog { name";
  for (int i = 0; i < 10000; ++i) query += " @include(if: true)";
  query += " } }";
  auto errors = ValidateText(TestSchema(), query);
  ASSERT_EQ(errors.size(), 101u);
  EXPECT_EQ(errors.front().rule, "UniqueDirectivesPerLocation");
  // Repeatable directives are fine however many there are.
  std::string repeatable = "{ dog { name";
  for (int i = 0; i < 10000; ++i) repeatable += " @repeatableOnField";
  repeatable += " } }";
  EXPECT_TRUE(ValidateText(TestSchema(), repeatable).empty());
}

TEST(Adversarial, FiveThousandLongFragmentChainIsValid) {
  const int n = 5000;
  std::string query = "{ dog { ...F0 } }\n";
  for (int i = 0; i < n; ++i) {
    query += "fragment F" + std::to_string(i) + " on Dog { name ";
    if (i + 1 < n) query += "...F" + std::to_string(i + 1);
    query += " }\n";
  }
  EXPECT_TRUE(ValidateText(TestSchema(), query).empty());
}

TEST(Adversarial, ThousandDeepFragmentCycleIsOneError) {
  const int n = 1000;
  std::string query = "{ dog { ...F0 } }\n";
  for (int i = 0; i < n; ++i) {
    query += "fragment F" + std::to_string(i) + " on Dog { name ...F" +
             std::to_string((i + 1) % n) + " }\n";
  }
  auto errors = ValidateText(TestSchema(), query);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rule, "NoFragmentCycles");
  EXPECT_EQ(errors[0].locations.size(), static_cast<std::size_t>(n));
}

TEST(Adversarial, NestedFragmentChainThroughFields) {
  // Each fragment nests the next one a field deeper, and the operation selects the
  // chain twice under one key, so comparing the two copies descends the whole chain.
  const int n = 2000;
  std::string query = "{ dog { owner { ...F0 } owner { ...F0 } } }\n";
  for (int i = 0; i < n; ++i) {
    query += "fragment F" + std::to_string(i) + " on Human { name ";
    if (i + 1 < n) query += "relatives { ...F" + std::to_string(i + 1) + " }";
    query += " }\n";
  }
  // The copies merge; the chain is then 2,000 fields deep, past the depth limit.
  auto errors = ValidateText(TestSchema(), query);
  ASSERT_FALSE(errors.empty());
  for (const auto& e : errors) {
    EXPECT_TRUE(e.rule == "OverlappingFieldsCanBeMerged" || e.rule == "SelectionDepthLimit")
        << e.rule << ": " << e.message;
  }
}

TEST(Adversarial, DeepNestingWithinTheParserLimit) {
  std::string query = "{ dog ";
  for (int i = 0; i < 80; ++i) query += "{ owner { pets { ... on Dog ";
  query += "{ name }";
  for (int i = 0; i < 80; ++i) query += " } } }";
  query += " }";
  EXPECT_TRUE(ValidateText(TestSchema(), query).empty());
}

TEST(Adversarial, CyclicFragmentsDoNotLoopTheOverlapCheck) {
  auto errors = ValidateText(TestSchema(),
                             "{ dog { ...A ...B } }\n"
                             "fragment A on Dog { owner { pets { ...B } } ...B }\n"
                             "fragment B on Dog { owner { pets { ...A } } ...A }");
  EXPECT_TRUE(HasRule(errors, "NoFragmentCycles"));
}

TEST(Adversarial, RepeatedSubConflictsKeepTheMessageShort) {
  // Fragments spreading each other repeat one sub-conflict many times over; the reasons
  // are cut instead of growing into a megabyte-long message.
  auto errors = ValidateText(
      TestSchema(),
      "{t{a}}fragment B on g{x Cat{x:s}Dog{Cat{x:e...B}Dog{Cat{x:e}o{x}n{...B}t{x{...B}}}"
      "Dog{...e...B}g{...A}t{x:t}...B}B{...e}Cat{x}}");
  for (const auto& e : errors) EXPECT_LT(e.message.size(), 4096u) << e.message.substr(0, 200);
}

}  // namespace
}  // namespace graphql::validation
