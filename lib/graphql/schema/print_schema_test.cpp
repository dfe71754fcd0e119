// The printed SDL of a schema: its exact form for one schema that uses every kind of
// definition, and, for schemas chosen to be hard to print, that loading the text back
// gives the same introspection and prints the same text again.
#include "lib/graphql/schema/print_schema.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "lib/graphql/execution/executor.h"
#include "lib/graphql/language/parser.h"

namespace graphql::schema {
namespace {

// Parses a single source under a fixed name. Fatal gtest assertions need a function returning
// void, so a load that fails is recorded as a non-fatal failure and null comes back; each caller
// has to check for null before it dereferences the schema.
SchemaPtr Load(std::string_view sdl) {
  SchemaSource source{"test.graphql", std::string(sdl)};
  auto loaded = LoadSchema(std::span<const SchemaSource>(&source, 1));
  if (!loaded) {
    // Shows the first load error together with the SDL that caused it, which matters in the round
    // trip, where that SDL may be printer output found nowhere in the test source.
    ADD_FAILURE() << graphql::schema::LoadErrorText(loaded.error()[0]) << "\nin:\n" << sdl;
    return nullptr;
  }
  return *loaded;
}

// Everything introspection tells about a schema, deprecated members included.
constexpr std::string_view kIntrospection = R"(
query {
  __schema {
    description
    queryType { name } mutationType { name } subscriptionType { name }
    types { ...T }
    directives { name description isRepeatable locations args { ...V } }
  }
}
fragment T on __Type {
  kind name description specifiedByURL
  fields(includeDeprecated: true) {
    name description args { ...V } type { ...R } isDeprecated deprecationReason
  }
  inputFields { ...V }
  interfaces { ...R }
  enumValues(includeDeprecated: true) { name description isDeprecated deprecationReason }
  possibleTypes { ...R }
}
fragment V on __InputValue { name description type { ...R } defaultValue }
fragment R on __Type { kind name ofType { kind name ofType { kind name ofType { kind name
  ofType { kind name } } } } }
)";

// Runs kIntrospection against the schema and returns the response as JSON text, so two schemas can
// be compared with one string comparison that also covers errors. Type references are followed
// five levels deep; [X!]! needs four (non-null, list, non-null, X). If a step fails the result is
// "", and two such results would compare equal, but the EXPECT before each return has already
// failed the test.
std::string Introspect(const SchemaPtr& schema) {
  auto executor = execution::Executor::Create(schema, {});
  EXPECT_TRUE(executor.has_value());
  if (!executor) return "";
  auto doc = Parse(std::string(kIntrospection));
  EXPECT_TRUE(doc.has_value());
  if (!doc) return "";
  execution::OperationContext op;
  op.document = *doc;
  // The query text holds one operation followed by three fragments, so index 0 is the query.
  op.operation = (*doc)->operations()[0];
  op.introspection = true;
  execution::ResponseContext rc(nullptr, nullptr);
  execution::Response r;
  r.data = (*executor)->Execute({&op, &rc, nullptr, nullptr, nullptr});
  // Has to come after Execute, which gets rc by pointer; an unexpected error then shows up in the
  // compared text.
  r.errors = rc.Errors();
  return execution::ResponseJson(r);
}

// The input is laid out differently from the expected text, so the test pins the layout too.
// One-line bodies are opened up, and "..." descriptions come out as block strings. The arguments
// of `people` have no descriptions and stay on one line, while the description on `text` also
// moves `kind` to its own line. `@cached` on Root disappears, though its definition stays. The
// field `extra`, added by an extension at the very end, lands last inside Root, ahead of Person.
TEST(PrintSchemaTest, WritesEveryKindOfDefinition) {
  SchemaPtr schema = Load(R"(
"The service"
schema { query: Root mutation: Change }

"Marks a cached field"
directive @cached(
  "seconds"
  ttl: Int = 60
  scope: Scope = PUBLIC
) repeatable on FIELD_DEFINITION | OBJECT

directive @internal on QUERY

scalar Date @specifiedBy(url: "https://example.com/date")

"""
A thing that has an id.
  Indented second line.
"""
interface Node { id: ID! }

interface Named implements Node { id: ID! name: String }

type Root implements Node & Named @cached {
  id: ID!
  name: String @deprecated
  "Finds people"
  people(first: Int = 10, filter: Filter = {name: "a", tags: ["x"]}, after: String): [Person!]!
  old: Int @deprecated(reason: "use \"new\"")
  search(
    "what to look for"
    text: String!
    kind: Scope = PRIVATE
  ): [Result]
}

type Person implements Node { id: ID! born: Date }

type Change { touch(at: Date): Boolean }

union Result = Person | Root

enum Scope {
  "everyone"
  PUBLIC
  PRIVATE @deprecated(reason: "gone")
}

input Filter {
  name: String = "n"
  tags: [String!]
  age: Int @deprecated
}

type Extra { n: Int }
extend type Root { extra: Extra }
)");
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(PrintSchema(*schema), R"("""The service"""
schema {
  query: Root
  mutation: Change
}

"""Marks a cached field"""
directive @cached(
  """seconds"""
  ttl: Int = 60
  scope: Scope = PUBLIC
) repeatable on FIELD_DEFINITION | OBJECT

directive @internal on QUERY

scalar Date @specifiedBy(url: "https://example.com/date")

"""
A thing that has an id.
  Indented second line.
"""
interface Node {
  id: ID!
}

interface Named implements Node {
  id: ID!
  name: String
}

type Root implements Node & Named {
  id: ID!
  name: String @deprecated
  """Finds people"""
  people(first: Int = 10, filter: Filter = {name: "a", tags: ["x"]}, after: String): [Person!]!
  old: Int @deprecated(reason: "use \"new\"")
  search(
    """what to look for"""
    text: String!
    kind: Scope = PRIVATE
  ): [Result]
  extra: Extra
}

type Person implements Node {
  id: ID!
  born: Date
}

type Change {
  touch(at: Date): Boolean
}

union Result = Person | Root

enum Scope {
  """everyone"""
  PUBLIC
  PRIVATE @deprecated(reason: "gone")
}

input Filter {
  name: String = "n"
  tags: [String!]
  age: Int @deprecated
}

type Extra {
  n: Int
}
)");
}

// The name becomes part of the gtest test name, so it must be unique among the cases and made of
// letters, digits and underscores only.
struct RoundTripCase {
  const char* name;
  const char* sdl;
};
// Named in test output by its name, not its bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTripTest : public testing::TestWithParam<RoundTripCase> {};

// Loads, prints and loads again, then checks two things. Equal introspection means the text lost
// nothing that the query asks for. Equal text on the second print means printing has settled after
// one pass, which would reveal, for example, definitions changing order from one pass to the next.
// The printed SDL is attached to the failures, since it exists only at run time.
TEST_P(RoundTripTest, LoadsBackToTheSameIntrospection) {
  SchemaPtr original = Load(GetParam().sdl);
  ASSERT_NE(original, nullptr);
  const std::string printed = PrintSchema(*original);
  SchemaPtr reloaded = Load(printed);
  ASSERT_NE(reloaded, nullptr) << printed;
  EXPECT_EQ(Introspect(reloaded), Introspect(original)) << printed;
  EXPECT_EQ(PrintSchema(*reloaded), printed);
}

// ExtensionsOnly has no base definitions: the first `extend type Query` creates the type and the
// second appends `b` to it. DescribedSchemaWithConventionalRoots needs its schema block only for
// the description, as its root name alone would let the block be dropped. DefaultsOfEveryKind
// includes a single value for a list (`l: [Int] = 3`) and a block string default.
// DeprecationReasonNull keeps `reason: null` apart from a bare `@deprecated`, whose reason is the
// default text; mixing them up would change deprecationReason after reloading.
INSTANTIATE_TEST_SUITE_P(
    Schemas, RoundTripTest,
    testing::Values(RoundTripCase{"ExtensionsOnly",
                                  "extend type Query { a(x: Int): String }\n"
                                  "extend type Query { b: [Int!] }\n"
                                  "extend type Mutation { m(s: String!): Boolean! }\n"},
                    // A type called Mutation that is not the mutation root must not become it, and
                    // roots under other names must stay roots.
                    RoundTripCase{"RootsAgainstTheirNames",
                                  "schema { query: Query subscription: Mutation }\n"
                                  "type Query { a: Int }\ntype Mutation { b: Int }\n"},
                    RoundTripCase{"RootsUnderOtherNames",
                                  "schema { query: Q mutation: M }\ntype Q { a: Int }\n"
                                  "type M { b: Int }\ntype Query { c: Int }\n"},
                    RoundTripCase{"DescribedSchemaWithConventionalRoots",
                                  "\"about\" schema { query: Query }\ntype Query { a: Int }\n"},
                    // Descriptions that a block string cannot carry as they are.
                    RoundTripCase{"AwkwardDescriptions",
                                  R"(type Query {
  "  indented alone" a: Int
  "  both\n  lines indented" b: Int
  "\nleading blank line" c: Int
  "trailing blank line\n" d: Int
  "middle\n   \nwhite line" e: Int
  "tab\tand\rreturn" f: Int
  "ends in a quote\"" g: Int
  "has \"\"\" inside" h: Int
  "ends in a backslash\\" i: Int
  "control \u0001 char" j: Int
  "multi\nline\n  kept" k(
    "arg\n  described" x: Int = 1
  ): Int
  "" l: Int
}
)"},
                    RoundTripCase{"DefaultsOfEveryKind",
                                  R"(enum E { A B }
input In { e: E = B list: [In] = [] nested: In = {e: A, list: [{e: B}]} }
type Query {
  f(i: Int = -1, fl: Float = 1.5e3, s: String = "q\"\n", b: Boolean = false, n: Int = null,
    l: [Int] = 3, id: ID = "x", in: In = {e: A}, bs: String = """block""" ): Int
}
)"},
                    RoundTripCase{"DeprecationReasonNull",
                                  "type Query { a: Int @deprecated(reason: null) "
                                  "b(x: Int @deprecated): Int }\n"
                                  "enum E { X @deprecated(reason: null) Y }\n"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// The loaded schema also holds the prelude's types, and its Query type carries `__schema` and
// `__type` after `a`. Comparing the whole text shows that none of these leak out, and that an
// undescribed schema whose root is called Query gets no schema block.
TEST(PrintSchemaTest, LeavesOutThePreludeAndMetaFields) {
  SchemaPtr schema = Load("type Query { a: Int }\n");
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(PrintSchema(*schema), "type Query {\n  a: Int\n}\n");
}

}  // namespace
}  // namespace graphql::schema
