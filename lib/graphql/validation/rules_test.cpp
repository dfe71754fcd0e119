// One table of documents per rule: each invalid form with its exact error (rule,
// message, locations) and valid forms that must raise nothing. The differential test
// compares far more documents with the reference implementation; these pin our
// messages and rule names.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "lib/graphql/validation/validation_test_util.h"

namespace graphql::validation {
namespace {

using testing::OfficeSchema;
using testing::TestSchema;
using testing::ValidateText;

// Runs documents through the validator and pins the errors that come back. Table rows go through
// RuleTable, which turns each reported error into an Expected, sorts both lists and compares them
// whole, so a surplus error fails a row just as a missing one does. The later tests assemble large
// documents with the string helpers and find the expected location by searching the assembled text
// for a byte offset, which LineColumn then converts. Two of them also call MeasureOperation or
// Validate directly, where the error list from ValidateText would not be enough.
struct Expected {
  std::string rule;
  std::string message;
  std::vector<std::pair<uint32_t, uint32_t>> locations;
  // Orders by rule, then message, then locations. Covering all three members makes the order
  // total, so two lists holding the same errors sort into the same sequence.
  bool operator<(const Expected& o) const {
    return std::tie(rule, message, locations) < std::tie(o.rule, o.message, o.locations);
  }
  bool operator==(const Expected& o) const = default;
};

// GoogleTest picks this operator up when a comparison fails and prints, for example, `ScalarLeafs:
// <message> @ 1:14` instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Expected& e) {
  os << e.rule << ": " << e.message << " @";
  for (auto [l, c] : e.locations) os << " " << l << ":" << c;
  return os;
}

// One row of the table: a document, the schema to check it against and the full list of errors it
// must raise. The rows may list their errors in any order, since the test sorts them.
struct Case {
  const char* name;
  bool real;  // against the office schema instead of the test schema
  const char* query;
  std::vector<Expected> errors;  // empty: valid
};

class RuleTable : public ::testing::TestWithParam<Case> {};

TEST_P(RuleTable, ReportsExactlyTheExpectedErrors) {
  const Case& c = GetParam();
  std::vector<Expected> got;
  for (const Error& e : ValidateText(c.real ? OfficeSchema() : TestSchema(), c.query)) {
    // The rule name is copied into an owned string and the locations start empty, to be filled
    // from the error's own line and column pairs below.
    Expected x{std::string(e.rule), e.message, {}};
    // Locations keep the order in which the validator gave them and are never sorted, so that
    // order is part of what a row pins: UndefinedVariableInFragment expects 2:53, the use, before
    // 1:1, the operation.
    for (const auto& l : e.locations) x.locations.emplace_back(l.line, l.column);
    got.push_back(std::move(x));
  }
  std::vector<Expected> want = c.errors;
  // Sorting both sides makes the order in which different rules report irrelevant. Duplicates
  // survive the sort, so an error raised twice still fails a row that lists it once.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want) << c.query;
}

// Supplies the last part of the generated test name. GoogleTest accepts only letters, digits and
// underscores there and needs the names to be unique, so a new row must follow both rules.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

const Case kCases[] = {
    // ExecutableDefinitions
    {"ExecOnlyOperationsAndFragments",
     false,
     "query Q { dog { ...F } } fragment F on Dog { name }",
     {}},
    {"ExecTypeDefinition",
     false,
     "{ dog { name } }\ntype Foo { a: Int }",
     {{"ExecutableDefinitions", "The \"Foo\" definition is not executable.", {{2, 1}}}}},
    {"ExecSchemaDefinition",
     false,
     "{ dog { name } }\nschema { query: Query }",
     {{"ExecutableDefinitions", "The schema definition is not executable.", {{2, 1}}}}},
    // UniqueOperationNames
    {"OpNamesDistinct", false, "query A { dog { name } } query B { dog { name } }", {}},
    {"OpNamesDuplicate",
     false,
     "query A { dog { name } }\nmutation A { setName(name: \"x\") { name } }",
     {{"UniqueOperationNames", "There can be only one operation named \"A\".", {{1, 7}, {2, 10}}}}},
    // LoneAnonymousOperation
    {"AnonymousWithOther",
     false,
     "{ dog { name } }\nquery Q { cat { name } }",
     {{"LoneAnonymousOperation",
       "This anonymous operation must be the only defined operation.",
       {{1, 1}}}}},
    // KnownOperationTypes
    {"SubscriptionWithoutRoot",
     true,
     "subscription S { staffListBySearch { name } }",
     {{"KnownOperationTypes",
       "Schema does not support operation type \"subscription\"",
       {{1, 1}}}}},
    // SingleFieldSubscriptions
    {"SubscriptionOneField", false, "subscription S { newDog { name } }", {}},
    {"SubscriptionTwoFields",
     false,
     "subscription S { newDog { name } newCat { name } }",
     {{"SingleFieldSubscriptions",
       "Subscription \"S\" must select only one top level field.",
       {{1, 34}}}}},
    {"SubscriptionThroughFragment",
     false,
     "subscription { ...F }\nfragment F on Subscription { newDog { name } __typename }",
     {{"SingleFieldSubscriptions",
       "Anonymous Subscription must select only one top level field.",
       {{2, 46}}},
      {"SingleFieldSubscriptions",
       "Anonymous Subscription must not select an introspection top level field.",
       {{2, 46}}}}},
    // KnownTypeNames
    {"UnknownTypes",
     false,
     "query Q($a: [Strin!]) { dog { ... on Dgo { name } } }",
     {{"KnownTypeNames", "Unknown type \"Strin\". Did you mean \"String\"?", {{1, 14}}},
      {"KnownTypeNames", "Unknown type \"Dgo\". Did you mean \"Dog\"?", {{1, 38}}},
      {"NoUnusedVariables", "Variable \"$a\" is never used in operation \"Q\".", {{1, 9}}}}},
    // FragmentsOnCompositeTypes
    {"FragmentOnScalar",
     false,
     "{ dog { ...F ... on Boolean { name } } }\nfragment F on FurColor { name }",
     {{"FragmentsOnCompositeTypes",
       "Fragment cannot condition on non composite type \"Boolean\".",
       {{1, 21}}},
      {"FragmentsOnCompositeTypes",
       "Fragment \"F\" cannot condition on non composite type \"FurColor\".",
       {{2, 15}}}}},
    // VariablesAreInputTypes
    {"VariableOfOutputType",
     false,
     "query Q($d: [Dog!]) { dog { name } }",
     {{"VariablesAreInputTypes", "Variable \"$d\" cannot be non-input type \"[Dog!]\".", {{1, 13}}},
      {"NoUnusedVariables", "Variable \"$d\" is never used in operation \"Q\".", {{1, 9}}}}},
    // ScalarLeafs
    {"LeafWithSelection",
     false,
     "{ dog { name { x } } }",
     {{"ScalarLeafs",
       "Field \"name\" must not have a selection since type \"String\" has no subfields.",
       {{1, 14}}}}},
    {"ObjectWithoutSelection",
     true,
     "{ staffListBySearch }",
     {{"ScalarLeafs",
       "Field \"staffListBySearch\" of type \"[Staff!]!\" must have a selection of subfields. "
       "Did you mean \"staffListBySearch { ... }\"?",
       {{1, 3}}}}},
    // FieldsOnCorrectType
    {"UnknownField",
     false,
     "{ dog { nam } }",
     {{"FieldsOnCorrectType",
       "Cannot query field \"nam\" on type \"Dog\". Did you mean \"name\"?",
       {{1, 9}}}}},
    {"UnknownFieldOnUnion",
     false,
     "{ catOrDog { meows } }",
     {{"FieldsOnCorrectType",
       "Cannot query field \"meows\" on type \"CatOrDog\". Did you mean to use an inline "
       "fragment on \"Cat\"?",
       {{1, 14}}}}},
    {"UnknownRootFieldReal",
     true,
     "{ foo }",
     {{"FieldsOnCorrectType", "Cannot query field \"foo\" on type \"Query\".", {{1, 3}}}}},
    {"MetaFields", false, "{ __typename __schema { queryType { name } } dog { __typename } }", {}},
    // UniqueFragmentNames, KnownFragmentNames, NoUnusedFragments
    {"DuplicateFragment",
     false,
     "{ dog { ...F } }\nfragment F on Dog { name }\nfragment F on Dog { name }",
     {{"UniqueFragmentNames", "There can be only one fragment named \"F\".", {{2, 10}, {3, 10}}}}},
    {"UnknownFragment",
     false,
     "{ dog { ...G } }",
     {{"KnownFragmentNames", "Unknown fragment \"G\".", {{1, 12}}}}},
    {"UnusedFragment",
     false,
     "{ dog { name } }\nfragment F on Dog { name }",
     {{"NoUnusedFragments", "Fragment \"F\" is never used.", {{2, 1}}}}},
    // PossibleFragmentSpreads
    {"ImpossibleSpreads",
     false,
     "{ dog { ... on Cat { meows } ...H } }\nfragment H on HumanOrAlien { __typename }",
     {{"PossibleFragmentSpreads",
       "Fragment cannot be spread here as objects of type \"Dog\" can never be of type \"Cat\".",
       {{1, 9}}},
      {"PossibleFragmentSpreads",
       "Fragment \"H\" cannot be spread here as objects of type \"Dog\" can never be of type "
       "\"HumanOrAlien\".",
       {{1, 30}}}}},
    {"PossibleSpreadsThroughAbstract",
     false,
     "{ pet { ... on Dog { name } ... on CatOrDog { __typename } } being { ... on Canine { "
     "barkVolume } } }",
     {}},
    // NoFragmentCycles
    {"FragmentCycle",
     false,
     "{ dog { ...A } }\nfragment A on Dog { ...B }\nfragment B on Dog { name ...A }",
     {{"NoFragmentCycles",
       "Cannot spread fragment \"A\" within itself via \"B\".",
       {{2, 21}, {3, 26}}}}},
    // UniqueVariableNames, NoUndefinedVariables, NoUnusedVariables
    {"DuplicateVariable",
     false,
     "query Q($a: Int, $a: Int) { complicatedArgs { intArgField(intArg: $a) } }",
     {{"UniqueVariableNames", "There can be only one variable named \"$a\".", {{1, 10}, {1, 19}}}}},
    {"UndefinedVariableInFragment",
     false,
     "query Q { complicatedArgs { ...F } }\nfragment F on ComplicatedArgs { intArgField(intArg: "
     "$x) }",
     {{"NoUndefinedVariables",
       "Variable \"$x\" is not defined by operation \"Q\".",
       {{2, 53}, {1, 1}}}}},
    {"UnusedVariableAnonymous",
     false,
     "query ($a: Int) { dog { name } }",
     {{"NoUnusedVariables", "Variable \"$a\" is never used.", {{1, 8}}}}},
    // KnownDirectives, UniqueDirectivesPerLocation
    {"DirectiveUnknownAndMisplaced",
     false,
     "query Q @onField { dog @nope @onQuery { name } }",
     {{"KnownDirectives", "Directive \"@onField\" may not be used on QUERY.", {{1, 9}}},
      {"KnownDirectives", "Unknown directive \"@nope\".", {{1, 24}}},
      {"KnownDirectives", "Directive \"@onQuery\" may not be used on FIELD.", {{1, 30}}}}},
    {"DirectiveRepeated",
     false,
     "{ dog @skip(if: false) @skip(if: false) @repeatableOnField @repeatableOnField { name } }",
     {{"UniqueDirectivesPerLocation",
       "The directive \"@skip\" can only be used once at this location.",
       {{1, 7}, {1, 24}}}}},
    {"DeferOnSpreads",
     false,
     "{ dog { ...F @defer ... @defer(label: \"l\") { name } } }\nfragment F on Dog { name }",
     {}},
    // KnownArgumentNames, UniqueArgumentNames, ProvidedRequiredArguments
    {"UnknownArguments",
     false,
     "{ dog { name(surnam: true) @skip(if: true, iff: false) } }",
     {{"KnownArgumentNames",
       "Unknown argument \"surnam\" on field \"Dog.name\". Did you mean \"surname\"?",
       {{1, 14}}},
      {"KnownArgumentNames",
       "Unknown argument \"iff\" on directive \"@skip\". Did you mean \"if\"?",
       {{1, 44}}}}},
    {"DuplicateArgument",
     false,
     "{ dog { isAtLocation(x: 1, x: 2) } }",
     {{"UniqueArgumentNames", "There can be only one argument named \"x\".", {{1, 22}, {1, 28}}}}},
    {"MissingRequiredArgumentReal",
     true,
     "mutation { loginAttendance(email: \"a\") { name } }",
     {{"ProvidedRequiredArguments",
       "Field \"loginAttendance\" argument \"id_google_sign_in\" of type \"String!\" is "
       "required, but it was not provided.",
       {{1, 12}}}}},
    {"MissingDirectiveArgument",
     false,
     "{ dog @include { name } }",
     {{"ProvidedRequiredArguments",
       "Directive \"@include\" argument \"if\" of type \"Boolean!\" is required, but it was not "
       "provided.",
       {{1, 7}}}}},
    {"RequiredWithDefaultMayBeOmitted",
     false,
     "{ complicatedArgs { nonNullFieldWithDefault multipleOpts } }",
     {}},
    // ValuesOfCorrectType
    {"IntOutOfRange",
     false,
     "{ complicatedArgs { intArgField(intArg: 2147483648) } }",
     {{"ValuesOfCorrectType",
       "Expected value of type \"Int\", found 2147483648; Int cannot represent non 32-bit "
       "signed integer value: 2147483648",
       {{1, 41}}}}},
    {"IntBounds",
     false,
     "{ complicatedArgs { a: intArgField(intArg: 2147483647) b: intArgField(intArg: -2147483648) "
     "floatArgField(floatArg: 3) idArgField(idArg: 7) } }",
     {}},
    {"WrongScalars",
     false,
     "{ complicatedArgs { floatArgField(floatArg: \"1\") booleanArgField(booleanArg: 1) "
     "idArgField(idArg: 1.5) stringArgField(stringArg: FOO) } }",
     {{"ValuesOfCorrectType",
       "Expected value of type \"Float\", found \"1\"; Float cannot represent non numeric "
       "value: \"1\"",
       {{1, 45}}},
      {"ValuesOfCorrectType",
       "Expected value of type \"Boolean\", found 1; Boolean cannot represent a non boolean "
       "value: 1",
       {{1, 78}}},
      {"ValuesOfCorrectType",
       "Expected value of type \"ID\", found 1.5; ID cannot represent a non-string and "
       "non-integer value: 1.5",
       {{1, 99}}},
      {"ValuesOfCorrectType",
       "Expected value of type \"String\", found FOO; String cannot represent a non string "
       "value: FOO",
       {{1, 130}}}}},
    {"EnumValues",
     false,
     "{ complicatedArgs { a: enumArgField(enumArg: BRWN) b: enumArgField(enumArg: \"BROWN\") "
     "c: enumArgField(enumArg: TAN) } }",
     {{"ValuesOfCorrectType",
       "Expected value of type \"FurColor\", found BRWN; Value \"BRWN\" does not exist in "
       "\"FurColor\" enum. Did you mean \"BROWN\"?",
       {{1, 46}}},
      {"ValuesOfCorrectType",
       "Expected value of type \"FurColor\", found \"BROWN\"; Enum \"FurColor\" cannot "
       "represent non-enum value: \"BROWN\". Did you mean \"BROWN\"?",
       {{1, 77}}}}},
    {"NullInNonNullListItem",
     false,
     "{ complicatedArgs { stringListNonNullArgField(stringListNonNullArg: [\"a\", null]) } }",
     {{"ValuesOfCorrectType",
       "Expected value of non-null type \"String!\", found null.",
       {{1, 75}}}}},
    {"SingleValueForList",
     false,
     "{ complicatedArgs { stringListArgField(stringListArg: \"a\") "
     "intListListArgField(intListList: 1) } }",
     {}},
    {"InputObjectFields",
     false,
     "{ complicatedArgs { complexArgField(complexArg: {intField: 1, stringFeld: \"x\"}) } }",
     {{"ValuesOfCorrectType",
       "Field \"ComplexInput.requiredField\" of required type \"Boolean!\" was not provided.",
       {{1, 49}}},
      {"ValuesOfCorrectType",
       "Field \"stringFeld\" is not defined by type \"ComplexInput\". Did you mean "
       "\"stringField\", \"intField\", or \"stringListField\"?",
       {{1, 63}}}}},
    {"ListWhereScalarExpected",
     false,
     "{ complicatedArgs { intArgField(intArg: [1, \"x\"]) } }",
     {{"ValuesOfCorrectType",
       "Expected value of type \"Int\", found [1, \"x\"]; Int cannot represent non-integer "
       "value: [1, \"x\"]",
       {{1, 41}}}}},
    {"IdAcceptsIntegerReal", true, "{ staffGetByStaffId(staff_id: 42) { staff_id } }", {}},
    {"IdRefusesFloatReal",
     true,
     "{ staffGetByStaffId(staff_id: 4.2) { staff_id } }",
     {{"ValuesOfCorrectType",
       "Expected value of type \"ID!\", found 4.2; ID cannot represent a non-string and "
       "non-integer value: 4.2",
       {{1, 31}}}}},
    {"CustomScalarTakesAnything",
     false,
     "{ complicatedArgs { customArgField(customArg: {a: [1, \"b\", X]}) } }",
     {}},
    // VariablesInAllowedPosition
    {"NullableIntoNonNull",
     false,
     "query Q($a: Int) { complicatedArgs { nonNullIntArgField(nonNullIntArg: $a) } }",
     {{"VariablesInAllowedPosition",
       "Variable \"$a\" of type \"Int\" used in position expecting type \"Int!\".",
       {{1, 9}, {1, 72}}}}},
    {"DefaultsAllowNullable",
     false,
     "query Q($a: Int = 1, $b: Int) { complicatedArgs { nonNullIntArgField(nonNullIntArg: $a) "
     "nonNullFieldWithDefault(arg: $b) } }",
     {}},
    {"ListItemVariable",
     false,
     "query Q($s: String!) { complicatedArgs { stringListNonNullArgField(stringListNonNullArg: "
     "[$s]) } }",
     {}},
    // OverlappingFieldsCanBeMerged
    {"DifferentFieldsSameKey",
     false,
     "{ dog { name: nickname name } }",
     {{"OverlappingFieldsCanBeMerged",
       "Fields \"name\" conflict because \"nickname\" and \"name\" are different fields. Use "
       "different aliases on the fields to fetch both if this was intentional.",
       {{1, 9}, {1, 24}}}}},
    {"DifferingArguments",
     false,
     "{ dog { doesKnowCommand(dogCommand: SIT) doesKnowCommand(dogCommand: HEEL) } }",
     {{"OverlappingFieldsCanBeMerged",
       "Fields \"doesKnowCommand\" conflict because they have differing arguments. Use "
       "different aliases on the fields to fetch both if this was intentional.",
       {{1, 9}, {1, 42}}}}},
    {"ConflictingSubfields",
     false,
     "{ dog { owner { x: name } owner { x: iq } } }",
     {{"OverlappingFieldsCanBeMerged",
       "Fields \"owner\" conflict because subfields \"x\" conflict because \"name\" and \"iq\" "
       "are different fields. Use different aliases on the fields to fetch both if this was "
       "intentional.",
       {{1, 9}, {1, 17}, {1, 27}, {1, 35}}}}},
    {"ExclusiveParentsNeedSameShape",
     false,
     "{ catOrDog { ... on Dog { x: barkVolume } ... on Cat { x: meows } } }",
     {{"OverlappingFieldsCanBeMerged",
       "Fields \"x\" conflict because they return conflicting types \"Int\" and \"Boolean\". "
       "Use different aliases on the fields to fetch both if this was intentional.",
       {{1, 27}, {1, 56}}}}},
    {"ExclusiveParentsMayDifferInName",
     false,
     "{ catOrDog { ... on Dog { x: barks } ... on Cat { x: meows } } }",
     {}},
    {"SameFieldArgumentsInAnyOrder",
     false,
     "{ dog { isAtLocation(x: 1, y: 2) isAtLocation(y: 2, x: 1) } }",
     {}},
    // UniqueInputFieldNames
    {"DuplicateInputField",
     false,
     "{ complicatedArgs { complexArgField(complexArg: {requiredField: true, requiredField: false}) "
     "} }",
     {{"UniqueInputFieldNames",
       "There can be only one input field named \"requiredField\".",
       {{1, 50}, {1, 71}}}}},
};

// Makes one test per row, named like
// Rules/RuleTable.ReportsExactlyTheExpectedErrors/OpNamesDistinct, so a single row can be run with
// a filter.
INSTANTIATE_TEST_SUITE_P(Rules, RuleTable, ::testing::ValuesIn(kCases), CaseName);

// Twenty unknown fields would give twenty errors, but with a limit of five the list holds six: the
// five real ones and a closing notice that validation was aborted.
TEST(Validate, StopsAtTheErrorLimit) {
  std::string query = "{";
  // The leading space separates the names, giving `{ nope0 nope1 ... nope19 }`.
  for (int i = 0; i < 20; ++i) query += " nope" + std::to_string(i);
  query += " }";
  auto parsed = Parse(query);
  // Must be an ASSERT, since the parse result is dereferenced below.
  ASSERT_TRUE(parsed);
  ValidateOptions options;
  options.max_errors = 5;
  auto errors = Validate(TestSchema(), **parsed, options);
  // An exact count, so it fails both when the limit is ignored and when the notice replaces the
  // fifth error. It also guarantees that back() has an element.
  ASSERT_EQ(errors.size(), 6u);
  EXPECT_EQ(errors.back().message,
            "Too many validation errors, error limit reached. Validation aborted.");
  // The notice concerns the whole document, not a node in it, so it carries no location.
  EXPECT_TRUE(errors.back().locations.empty());
}

// Checks the office schema from both sides: leaving out just the selfie must be accepted, and
// giving just the selfie must raise one error for each other argument.
TEST(Validate, SelfieArgumentIsOptionalButOthersAreRequired) {
  // Seven arguments, everything but T_TransactionSelfiePhoto. The count of 7 expected further down
  // depends on this list, so the two must change together when the schema gains or loses a
  // required argument.
  const std::string all =
      "T_TransactionM_StaffID: \"1\", T_TransactionM_CompanyID: \"2\", "
      "T_TransactionCurrentLatitude: \"0\", T_TransactionCurrentLongitude: \"0\", "
      "T_TransactionCurrentDistance: \"0\", token: \"t\", isSelfie: \"0\"";
  for (const char* field : {"mutationClockInAttendance", "mutationClockOutAttendance"}) {
    EXPECT_TRUE(ValidateText(OfficeSchema(),
                             "mutation { " + std::string(field) + "(" + all + ") { status } }")
                    .empty());
    auto errors =
        ValidateText(OfficeSchema(), "mutation { " + std::string(field) +
                                         "(T_TransactionSelfiePhoto: \"p\") { status } }");
    EXPECT_EQ(errors.size(), 7u) << field;  // every argument but the selfie
    // With the rule checked on every error, the seven cannot be made up partly of other
    // complaints, such as an unknown argument name.
    for (const auto& e : errors) EXPECT_EQ(e.rule, "ProvidedRequiredArguments");
  }
}

// ---- Budgets once fragments are expanded ----------------------------------------------

std::string Repeat(std::string_view s, int n) {
  std::string out;
  // A count of zero or less leaves the string empty.
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The 1-based line and column of byte `offset` in `text`.
std::pair<uint32_t, uint32_t> LineColumn(std::string_view text, size_t offset) {
  uint32_t line = 1;
  size_t line_start = 0;
  // The loop stops before `offset`, so a newline at that very position still belongs to the line
  // it ends. `offset` must not lie beyond the text, because the index isn't checked; a failed
  // find() must not be passed in.
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // In "ab\ncd", offset 4 is the `d`: the newline at 2 sets line to 2 and line_start to 3, so the
  // column is 4 - 3 + 1 = 2. Columns count bytes.
  return {line, static_cast<uint32_t>(offset - line_start + 1)};
}

// `{ <root> { ...F0 } }` and fragments F0..F<n-1> on `type` that each select `step` with
// every NEXT in it a spread of the next, and F<n> that selects `last`; a definition a line.
std::string FragmentChain(std::string_view root, std::string_view type, std::string_view step,
                          std::string_view last, int n) {
  // The operation takes the first line, so F<i> is defined on line i + 2. Nothing but the root
  // field is nested in the text itself; the depth comes from following the spreads.
  std::string q = "{ " + std::string(root) + " { ...F0 } }\n";
  for (int i = 0; i < n; ++i) {
    std::string body(step);
    // Replaces every NEXT, since a step may hold several. The search resumes at the replacement,
    // which contains no NEXT itself, so the loop ends. For i = 0, `relatives { NEXT }` becomes
    // `relatives { ...F1 }`.
    for (size_t at = body.find("NEXT"); at != std::string::npos; at = body.find("NEXT", at)) {
      body.replace(at, 4, "...F" + std::to_string(i + 1));
    }
    q += "fragment F" + std::to_string(i) + " on " + std::string(type) + " { " + body + " }\n";
  }
  // The last fragment spreads nothing, which ends the chain and avoids a cycle or an undefined
  // name. With n = 0 it is F0 itself, the one the operation spreads.
  q += "fragment F" + std::to_string(n) + " on " + std::string(type) + " { " + std::string(last) +
       " }\n";
  return q;
}

// Writes the field once per number in the half-open range [from, to), each under its own alias:
// ("s", 0, 2, "x") gives ` s0: x s1: x`. The leading space lets the result follow a brace or
// another call directly.
std::string Aliases(std::string_view prefix, int from, int to, std::string_view field) {
  std::string out;
  for (int i = from; i < to; ++i)
    out += " " + std::string(prefix) + std::to_string(i) + ": " + std::string(field);
  return out;
}

// These three messages contain the budgets the cases below are built around: 256 levels, 50000
// fields and 32 root fields. Changing a budget means changing its message here and recomputing the
// sizes of the documents.
constexpr std::string_view kTooDeep =
    "query is nested deeper than 256 levels after fragments are expanded";
constexpr std::string_view kTooManyFields =
    "query selects more than 50000 fields after fragments are expanded";
constexpr std::string_view kTooManyRootFields =
    "operation selects more than 32 root fields that call resolvers";

// Just inside and just outside each budget, through plain nesting and through fragments;
// an error is located at the first field past the limit.
TEST(OperationLimits, JustInsideAndJustOutside) {
  // Local to this test and hides the table's Case. The query is an owned string because it is
  // assembled at run time, while rule and message can be views, as they refer to literals and
  // constants.
  struct Case {
    std::string name;
    bool real;
    std::string query;
    std::string_view rule;  // empty: valid
    std::string_view message;
    size_t at = 0;  // byte offset of the error's location
  };
  std::vector<Case> cases;
  // Leaves rule and message empty, which is how the loop at the end recognises a document that
  // must raise nothing.
  auto valid = [&](std::string name, bool real, std::string query) {
    cases.push_back({std::move(name), real, std::move(query), {}, {}});
  };
  // Expects exactly one error with one location, given as a byte offset into the query so that no
  // case has to count columns by hand.
  auto invalid = [&](std::string name, bool real, std::string query, std::string_view rule,
                     std::string_view message, size_t at) {
    cases.push_back({std::move(name), real, std::move(query), rule, message, at});
  };

  // Depth: fields nested in fields, spreads and inline fragments adding no level.
  valid("PlainAtTheParserLimit", false,
        "{ human {" + Repeat(" relatives {", 254) + " name" + Repeat(" }", 254) + " } }");
  // The braces nest 256 deep here, as in the plain case, but half of them belong to inline
  // fragments. Counting fields only, `human` is level 1, the 127 `relatives` reach 128 and `name`
  // is at 129.
  valid("InlineFragmentsAddNoLevel", false,
        "{ human {" + Repeat(" ... on Human { relatives {", 127) + " name" + Repeat(" } }", 127) +
            " } }");
  // `human` is level 1, F0 to F253 add one `relatives` each up to 255, and `name` in F254 lands on
  // 256, the last level allowed.
  valid("FragmentChainAt256", false,
        FragmentChain("human", "Human", "relatives { NEXT }", "name", 254));
  {
    std::string q = FragmentChain("human", "Human", "relatives { NEXT }", "name", 255);
    // One more link puts `name` on level 257. The word occurs once in this document, so rfind
    // gives exactly the field that crosses the limit.
    invalid("FragmentChainAt257", false, q, "SelectionDepthLimit", kTooDeep, q.rfind("name"));
  }
  // Each fragment puts its `name` beside the spread of the next, so all fields sit on level 2
  // however long the chain is. The total of 5002 fields is also well within the field budget.
  valid("FlatFragmentChainIsNoDeeper", false,
        FragmentChain("human", "Human", "name NEXT", "iq", 5000));
  {
    // The document that overflowed the executor's stack: 5,400 levels through fragments.
    std::string q = FragmentChain("__type(name: \"__Type\")", "__Type", "fields { type { NEXT } }",
                                  "name", 2700);
    // Level 257 is the `type` of F127 (F_k's fields at 2k + 2, its type at 2k + 3).
    size_t line = q.find("fragment F127 ");
    // For F127 the formula gives `fields` at 256 and `type` at 257. The search is case-sensitive,
    // so starting from the definition it passes over `__Type` in the type condition and stops at
    // the field.
    invalid("CrashingChain", true, q, "SelectionDepthLimit", kTooDeep, q.find("type", line));
  }

  // Fields of the expanded tree: D1 selects 10, each further Dk spreads the one before 10
  // times.
  std::string tens = "fragment D1 on Dog {" + Repeat(" name", 10) + " }\n";
  // Each level multiplies by ten: D1 stands for 10 fields, D2 for 100, D3 for 1000 and D4 for
  // 10000. A few lines of text can then add up to any total.
  for (int k = 2; k <= 4; ++k) {
    tens += "fragment D" + std::to_string(k) + " on Dog {" +
            Repeat(" ...D" + std::to_string(k - 1), 10) + " }\n";
  }
  // Leaves its braces open so that the cases can append the last few names. So far it counts 4 *
  // 10000 + 9 * 1000 + 9 * 100 + 9 * 10 = 49990 fields, and `dog` itself makes 49991.
  const std::string fifty_thousand = "{ dog {" + Repeat(" ...D4", 4) + Repeat(" ...D3", 9) +
                                     Repeat(" ...D2", 9) + Repeat(" ...D1", 9);
  // Nine more names bring 49991 to exactly 50000, which is still accepted.
  valid("FieldsAt50000", false, fifty_thousand + Repeat(" name", 9) + " } }\n" + tens);
  {
    std::string q = fifty_thousand + Repeat(" name", 10) + " } }\n" + tens;
    // The tenth name is field 50001. The first ` } }` closes the operation, and searching
    // backwards from it finds that name; a plain rfind would land in D1, which is defined later in
    // the text.
    invalid("FieldsAt50001", false, q, "SelectedFieldsLimit", kTooManyFields,
            q.rfind("name", q.find(" } }")));
  }
  // A thousand times the root field budget and still valid, because `__typename` calls no
  // resolver, and 33000 is below the limit of 50000 fields.
  valid("ThirtyThreeThousandAliasesOfTypename", true,
        "{" + Aliases("a", 0, 33000, "__typename") + " }");
  valid("ThirtyThreeThousandSameAliases", true, "{" + Repeat(" a: __typename", 33000) + " }");

  // Root fields that call resolvers, by response key; meta fields do not count.
  const std::string staff = "staffGetByStaffId(staff_id: \"1\") { name }";
  // Exactly 32 counted keys, s0 to s31. The three meta fields come on top without counting, the
  // aliased `t: __type` among them, so it is the field's name that decides and not its response
  // key.
  valid("ThirtyTwoRootFieldsAndMetaFields", true,
        "{" + Aliases("s", 0, 32, staff) +
            " __typename __schema { description } t: __type(name: \"Staff\") { name } }");
  {
    std::string q = "{" + Aliases("s", 0, 33, staff) + " }";
    // The aliases run from s0 to s32, so s32 is the 33rd key and the place of the error.
    invalid("ThirtyThreeRootFields", true, q, "ResolverRootFieldsLimit", kTooManyRootFields,
            q.find("s32:"));
  }
  // A holds s0 to s19 and B holds s10 to s31. The ten shared keys count once, and so does the
  // second spread of A, leaving 32 distinct keys out of 62 selections.
  valid("SameKeysMergeAcrossFragments", true,
        "{ ...A ...B ...A }\nfragment A on Query {" + Aliases("s", 0, 20, staff) +
            " }\nfragment B on Query { ... on Query {" + Aliases("s", 10, 32, staff) + " } }");
  {
    std::string q = "{ ...A ...B }\nfragment A on Query {" + Aliases("s", 0, 20, staff) +
                    " }\nfragment B on Query { ... on Query {" + Aliases("s", 10, 33, staff) +
                    " } }";
    // B now reaches s32, the 33rd distinct key. It appears in B alone, so the error must point
    // into the fragment and not at the spread in the operation.
    invalid("ThirtyThreeKeysAcrossFragments", true, q, "ResolverRootFieldsLimit",
            kTooManyRootFields, q.find("s32:"));
  }
  // All forty have the response key `s`, so they merge into one counted root field.
  valid("FortyCopiesOfOneKey", true, "{" + Repeat(" s: " + staff, 40) + " }");
  {
    std::string login = "loginAttendance(email: \"e\", id_google_sign_in: \"g\") { name }";
    std::string q = "mutation {" + Aliases("m", 0, 33, login) + " }";
    // The same budget holds for mutations. The document is only validated, so no login is carried
    // out.
    invalid("ThirtyThreeMutationFields", true, q, "ResolverRootFieldsLimit", kTooManyRootFields,
            q.find("m32:"));
  }
  {
    std::string q = "{" + Aliases("s", 0, 9000, "staffListBySearch { name }") + " }";
    // 9000 aliases with one subfield each make 18000 fields, under the field budget, so the root
    // field limit is the only one broken. It is reported once, at s32, and not again for the
    // thousands that follow.
    invalid("NineThousandAliases", true, q, "ResolverRootFieldsLimit", kTooManyRootFields,
            q.find("s32:"));
  }

  for (const Case& c : cases) {
    auto errors = ValidateText(c.real ? OfficeSchema() : TestSchema(), c.query);
    if (c.rule.empty()) {
      // The conditional avoids indexing an empty list while the failure text is put together.
      EXPECT_TRUE(errors.empty()) << c.name << ": " << (errors.empty() ? "" : errors[0].message);
      continue;
    }
    // Indexing below needs this to hold. Being an ASSERT, a failure here ends the whole test, so
    // the cases after it are not run; the case name in the message tells which one stopped it.
    ASSERT_EQ(errors.size(), 1u) << c.name << (errors.empty() ? "" : ": " + errors[0].message);
    EXPECT_EQ(errors[0].rule, c.rule) << c.name;
    EXPECT_EQ(errors[0].message, c.message) << c.name;
    ASSERT_EQ(errors[0].locations.size(), 1u) << c.name;
    auto [line, column] = LineColumn(c.query, c.at);
    EXPECT_EQ(errors[0].locations[0].line, line) << c.name;
    EXPECT_EQ(errors[0].locations[0].column, column) << c.name;
  }
}

// Fragments that each spread the next one twice: 1.6 KB of text that would expand to
// 2.6 million fields (and, run, to hundreds of megabytes of output).
TEST(OperationLimits, ExponentialFragmentsAreCountedWithoutExpanding) {
  // Each step has two spreads of the next fragment, so every added level doubles the expanded size
  // while the text grows by one line.
  auto doc = [](int levels) {
    return FragmentChain("__type(name: \"__Type\")", "__Type",
                         "a: fields { type { NEXT } } b: fields { type { NEXT } }", "name", levels);
  };
  auto errors = ValidateText(OfficeSchema(), doc(19));
  // The depth of this document is only 40, so the field budget must be the sole complaint.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rule, "SelectedFieldsLimit");
  EXPECT_EQ(errors[0].message, kTooManyFields);
  // F_k selects 4 + 2 F_(k+1) fields and F_19 one: 5 * 2^19 - 4 below the root field.
  auto parsed = Parse(doc(19));
  ASSERT_TRUE(parsed);
  // An error tells only that the budget was exceeded, so the measured numbers are read directly
  // from the document's single operation.
  OperationSize size = MeasureOperation(**parsed, *(*parsed)->operations()[0]);
  // One level for the root field, two for each of the 19 steps and one for the final `name`: 1 +
  // 38 + 1 = 40.
  EXPECT_EQ(size.depth, 40u);
  // The root field adds one to the sum above, hence - 3 instead of - 4: 2621437 fields.
  EXPECT_EQ(size.fields, 5u * (1u << 19) - 3);
  // The only root field is the meta field `__type`, which doesn't count as calling a resolver.
  EXPECT_EQ(size.resolver_root_fields, 0u);
  // 70 levels are past 2^64 fields: the count saturates.
  parsed = Parse(doc(70));
  ASSERT_TRUE(parsed);
  // A wrapped 64-bit sum could come out small and slip under the budget. Here the exact total
  // would be 5 * 2^70 - 3, so the count must stick at the maximum.
  EXPECT_EQ(MeasureOperation(**parsed, *(*parsed)->operations()[0]).fields,
            std::numeric_limits<uint64_t>::max());
}

// Every operation of a document is checked, not only the one a request would run.
TEST(OperationLimits, EachOperationIsChecked) {
  std::string staff = "staffGetByStaffId(staff_id: \"1\") { name }";
  // A and C break the root field budget with 33 and 40 keys, while B between them is valid. This
  // shows that checking goes on both after a failing operation and after a passing one.
  std::string q = "query A {" + Aliases("s", 0, 33, staff) + " } query B { __typename } query C {" +
                  Aliases("s", 0, 40, staff) + " }";
  auto errors = ValidateText(OfficeSchema(), q);
  // One error per offending operation, not one per surplus key: C is seven keys further over than
  // A and still adds a single error.
  ASSERT_EQ(errors.size(), 2u);
  // Both operations contain `s32:`, so the second search starts at `query C`. The errors are
  // compared by index without sorting, which pins them to document order.
  size_t at[] = {q.find("s32:"), q.find("s32:", q.find("query C"))};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(errors[i].rule, "ResolverRootFieldsLimit");
    ASSERT_EQ(errors[i].locations.size(), 1u);
    // The document has no newline, so the column alone identifies the position.
    EXPECT_EQ(errors[i].locations[0].column, LineColumn(q, at[i]).second);
  }
}

}  // namespace
}  // namespace graphql::validation
