/*
 * Checks schema loading from SDL text to the finished type system. Small helpers turn source text
 * into either a loaded schema or a list of error strings. The first tests load valid text and
 * inspect the result through lookups: built-in types, meta fields, extensions, root types,
 * defaults, deprecation and subtyping. A table of invalid sources then drives one parameterized
 * test that compares the full error output, including source name and line. The tests share no
 * state; each loads what it needs.
 */
#include "lib/graphql/schema/schema.h"

#include <gtest/gtest.h>

#include "lib/graphql/language/parser.h"

namespace graphql::schema {
namespace {

// Loads sources that are expected to be valid. A failed load records one test failure per loader
// error and yields nullptr, but does not end the calling test, so callers must check the result
// with ASSERT_TRUE before using it.
SchemaPtr MustLoad(std::vector<SchemaSource> sources) {
  auto schema = LoadSchema(sources);
  if (!schema) {
    // ADD_FAILURE is used because the fatal gtest macros, which return without a value, cannot be
    // used in a function that returns a pointer.
    for (const auto& e : schema.error()) ADD_FAILURE() << graphql::schema::LoadErrorText(e);
    return nullptr;
  }
  return *schema;
}

// Wraps a single text as one source. The fixed name shows up in the failure text if loading goes
// wrong.
SchemaPtr MustLoad(std::string text) { return MustLoad({{"test.graphqls", std::move(text)}}); }

// The counterpart for sources expected to fail: formats the errors in the order the loader gave
// them. An empty result means the schema loaded, so comparing against a non-empty list also
// catches sources that were wrongly accepted.
std::vector<std::string> Errors(std::vector<SchemaSource> sources) {
  auto schema = LoadSchema(sources);
  std::vector<std::string> out;
  if (schema) return out;
  for (const auto& e : schema.error()) out.push_back(graphql::schema::LoadErrorText(e));
  return out;
}

// Collects names in field order, so comparisons against the result pin the order as well as the
// set. Meta fields present on the type are included. The views do not own their characters; use
// them while the schema is still held.
std::vector<std::string_view> FieldNames(const NamedType& type) {
  std::vector<std::string_view> names;
  for (const Field& f : type.fields()) names.push_back(f.name);
  return names;
}

// The source declares no scalar or directive of its own, so whatever is found here besides Query
// was supplied by the loader.
TEST(PreludeTest, BuiltinTypesAndDirectives) {
  auto schema = MustLoad("type Query { a: Int }");
  ASSERT_TRUE(schema);
  for (std::string_view name : {"Int", "Float", "String", "Boolean", "ID"}) {
    const NamedType* t = schema->FindType(name);
    // Fatal, because the lines below dereference the pointer.
    ASSERT_NE(t, nullptr) << name;
    EXPECT_EQ(t->kind(), TypeKind::kScalar);
    EXPECT_TRUE(t->builtin());
    EXPECT_FALSE(t->specified_by_url().has_value());
  }
  std::vector<std::string_view> directives;
  for (const DirectiveDefinition* d : schema->directives_by_name()) {
    directives.push_back(d->name);
    EXPECT_FALSE(d->repeatable);
  }
  // Compares the whole list, so an additional built-in directive would fail here too. The expected
  // order is alphabetical, not the order of definition.
  EXPECT_EQ(directives, (std::vector<std::string_view>{"defer", "deprecated", "include", "skip",
                                                       "specifiedBy"}));
  const DirectiveDefinition* deprecated = schema->FindDirective("deprecated");
  // The size must be confirmed before the first argument is indexed below.
  ASSERT_EQ(deprecated->arguments.size(), 1u);
  // The printed default is GraphQL source text, so a string default keeps its quotation marks,
  // while the Boolean default of "if" below is a bare true.
  EXPECT_EQ(deprecated->arguments[0].default_value_printed, "\"No longer supported\"");
  EXPECT_TRUE(deprecated->HasLocation(ast::DirectiveLocation::kEnumValue));
  EXPECT_FALSE(deprecated->HasLocation(ast::DirectiveLocation::kField));
  const DirectiveDefinition* defer = schema->FindDirective("defer");
  EXPECT_EQ(defer->locations,
            (std::vector<ast::DirectiveLocation>{ast::DirectiveLocation::kFragmentSpread,
                                                 ast::DirectiveLocation::kInlineFragment}));
  EXPECT_EQ(defer->FindArgument("if")->default_value_printed, "true");
  EXPECT_EQ(defer->FindArgument("label")->type->ToString(), "String");
  // The trailing "!" makes the url argument required; leaving it out is an error, which the
  // DirectiveUses case below relies on.
  EXPECT_EQ(schema->FindDirective("specifiedBy")->arguments[0].type->ToString(), "String!");
  EXPECT_EQ(schema->FindDirective("skip")->arguments[0].type->ToString(), "Boolean!");
}

// Pins the introspection types field by field and in order, so adding, dropping or moving a field
// in the prelude fails here.
TEST(PreludeTest, IntrospectionTypesOfThe2021Edition) {
  auto schema = MustLoad("type Query { a: Int }");
  ASSERT_TRUE(schema);
  EXPECT_EQ(FieldNames(*schema->FindType("__Schema")),
            (std::vector<std::string_view>{"description", "types", "queryType", "mutationType",
                                           "subscriptionType", "directives"}));
  const NamedType& type = *schema->FindType("__Type");
  EXPECT_EQ(FieldNames(type),
            (std::vector<std::string_view>{"kind", "name", "description", "fields", "interfaces",
                                           "possibleTypes", "enumValues", "inputFields", "ofType",
                                           "specifiedByURL"}));
  const InputValue* include_deprecated =
      type.FindField("fields")->FindArgument("includeDeprecated");
  // Stops the test before the default value is read through a null pointer.
  ASSERT_NE(include_deprecated, nullptr);
  EXPECT_EQ(include_deprecated->default_value_printed, "false");
  EXPECT_NE(type.FindField("enumValues")->FindArgument("includeDeprecated"), nullptr);
  EXPECT_EQ(FieldNames(*schema->FindType("__Field")),
            (std::vector<std::string_view>{"name", "description", "args", "type", "isDeprecated",
                                           "deprecationReason"}));
  EXPECT_EQ(FieldNames(*schema->FindType("__InputValue")),
            (std::vector<std::string_view>{"name", "description", "type", "defaultValue"}));
  EXPECT_EQ(
      FieldNames(*schema->FindType("__EnumValue")),
      (std::vector<std::string_view>{"name", "description", "isDeprecated", "deprecationReason"}));
  EXPECT_EQ(
      FieldNames(*schema->FindType("__Directive")),
      (std::vector<std::string_view>{"name", "description", "locations", "args", "isRepeatable"}));
  const NamedType& kinds = *schema->FindType("__TypeKind");
  // Fatal, since the loop indexes eight values and a shorter list would be read past its end.
  ASSERT_EQ(kinds.enum_values().size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    // Ties the order of the introspection enum to the numeric values of TypeKind: the value at
    // index i must carry the name of the enumerator numbered i. Reordering one without the other
    // breaks this.
    EXPECT_EQ(kinds.enum_values()[i].name, TypeKindName(static_cast<TypeKind>(i)));
  }
  const NamedType& locations = *schema->FindType("__DirectiveLocation");
  // The count comes from the AST enum, so a directive location added there must also be added to
  // the introspection enum. The loop then checks that both use the same order.
  ASSERT_EQ(locations.enum_values().size(), static_cast<size_t>(ast::kDirectiveLocationCount));
  for (int i = 0; i < ast::kDirectiveLocationCount; ++i) {
    EXPECT_EQ(locations.enum_values()[i].name,
              ast::DirectiveLocationName(static_cast<ast::DirectiveLocation>(i)));
  }
  EXPECT_EQ(schema->types().size(), 14u);  // 5 scalars, 8 introspection types, Query
}

// The extra type and the union are there as contrast: neither is the query root, so they show
// where the meta fields must be absent.
TEST(SchemaTest, MetaFieldsOnTheQueryTypeOnly) {
  auto schema = MustLoad("type Query { a: Int } type Other { b: Int } union U = Other");
  ASSERT_TRUE(schema);
  const NamedType& query = *schema->query_type();
  // Meta fields follow the declared ones, so index 0 is the user's field and index 1 is
  // "__schema", as the two checks below assume.
  EXPECT_EQ(FieldNames(query), (std::vector<std::string_view>{"a", "__schema", "__type"}));
  EXPECT_FALSE(query.fields()[0].meta);
  EXPECT_TRUE(query.fields()[1].meta);
  // Compares addresses, not contents: the accessor and the name lookup must lead to the same Field
  // object.
  EXPECT_EQ(&schema->schema_field(), query.FindField("__schema"));
  EXPECT_EQ(schema->type_field().arguments[0].type->ToString(), "String!");
  EXPECT_EQ(schema->schema_field().type->ToString(), "__Schema!");
  EXPECT_EQ(schema->FindType("Other")->FindField("__schema"), nullptr);
  // __typename exists on every composite type, but on no leaf.
  EXPECT_EQ(schema->FindFieldOf(*schema->FindType("U"), "__typename"), &schema->typename_field());
  EXPECT_EQ(schema->typename_field().type->ToString(), "String!");
  EXPECT_EQ(schema->FindFieldOf(*schema->FindType("Other"), "b")->name, "b");
  // A union has no fields of its own. Field "b" is not found on U even though its sole member,
  // Other, declares it.
  EXPECT_EQ(schema->FindFieldOf(*schema->FindType("U"), "b"), nullptr);
  EXPECT_EQ(schema->FindFieldOf(*schema->FindType("Int"), "__typename"), nullptr);
}

// Object extensions may stand alone: two extensions of Query in different sources merge into one
// object type without a base definition. The empty source must load without an error. Other kinds
// do need their base, as the NonObjectExtensionNeedsItsBase case shows.
TEST(SchemaTest, ExtensionsWithoutABaseCreateObjectTypes) {
  auto schema =
      MustLoad({{"a.graphqls", "extend type Query { a: Int }\nextend type Mutation { m: Int }"},
                {"b.graphqls", "extend type Query { b(x: Int): String }"},
                {"empty.graphqls", ""}});
  ASSERT_TRUE(schema);
  const NamedType* query = schema->query_type();
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query->kind(), TypeKind::kObject);
  EXPECT_EQ(FieldNames(*query), (std::vector<std::string_view>{"a", "b", "__schema", "__type"}));
  // One node per contributing extension, so the count is two although no "type Query" definition
  // exists.
  EXPECT_EQ(query->ast_nodes().size(), 2u);
  // With no schema block, the roots are found by their default names; a missing Subscription type
  // simply leaves that root null.
  EXPECT_EQ(schema->mutation_type(), schema->FindType("Mutation"));
  EXPECT_EQ(schema->subscription_type(), nullptr);
}

// The extension sits in the first source and the base definition in the second, so plain source
// order would give "late", "early". The expected list shows that definitions are merged before
// extensions.
TEST(SchemaTest, DefinitionFieldsComeBeforeExtensionFieldsWhateverTheOrder) {
  auto schema =
      MustLoad({{"a", "extend type Query { late: Int }"}, {"b", "type Query { early: Int }"}});
  ASSERT_TRUE(schema);
  EXPECT_EQ(FieldNames(*schema->query_type()),
            (std::vector<std::string_view>{"early", "late", "__schema", "__type"}));
}

// An explicit schema block replaces the default root names. The type called Query is declared on
// purpose, to show that its name alone no longer makes it the query root.
TEST(SchemaTest, SchemaBlockNamesTheRoots) {
  auto schema = MustLoad(R"(
"described" schema { query: Root mutation: Change }
type Root { a: Int }
type Change { b: Int }
type Query { unused: Int }
extend schema { subscription: Feed }
type Feed { c: Int })");
  ASSERT_TRUE(schema);
  EXPECT_EQ(schema->query_type()->name(), "Root");
  EXPECT_EQ(schema->RootType(ast::OperationType::kMutation)->name(), "Change");
  // This root comes from the "extend schema" block, so extensions add to the roots named by the
  // definition.
  EXPECT_EQ(schema->subscription_type()->name(), "Feed");
  EXPECT_EQ(schema->description(), "described");
  EXPECT_NE(schema->FindType("Root")->FindField("__type"), nullptr);
  // The meta fields go with the root role and not with the name "Query".
  EXPECT_EQ(schema->FindType("Query")->FindField("__type"), nullptr);
}

TEST(SchemaTest, DescriptionsDeprecationAndDefaults) {
  auto schema = MustLoad(R"(
"""The query"""
type Query {
  "plain" a(x: Int = 3, y: [String] = ["a", """b"""], z: In = {k: E1}): Int @deprecated
  b: Int @deprecated(reason: "use a")
  c: Int @deprecated(reason: null)
  # a comment is not a description
  d: Int
}
input In { k: E, old: Int @deprecated }
enum E { E1 E2 @deprecated(reason: "gone") }
scalar Date @specifiedBy(url: "https://example.com/date")
)");
  ASSERT_TRUE(schema);
  const NamedType& query = *schema->query_type();
  EXPECT_EQ(query.description(), "The query");
  const Field& a = *query.FindField("a");
  EXPECT_EQ(a.description, "plain");
  EXPECT_TRUE(a.deprecation.deprecated);
  // A bare @deprecated takes its reason from the default value of the directive's argument in the
  // prelude.
  EXPECT_EQ(a.deprecation.reason, "No longer supported");
  EXPECT_EQ(a.arguments[0].default_value_printed, "3");
  // Defaults are printed in a normalized form: the block string """b""" comes out as an ordinary
  // quoted "b".
  EXPECT_EQ(a.arguments[1].default_value_printed, R"(["a", "b"])");
  EXPECT_EQ(a.arguments[2].default_value_printed, "{k: E1}");
  // The parsed value is kept beside its printed form.
  ASSERT_NE(a.arguments[2].default_value, nullptr);
  EXPECT_EQ(query.FindField("b")->deprecation.reason, "use a");
  // An explicit null reason overrides the default: the field still counts as deprecated, but has
  // no reason text. Code must therefore test the flag and not the presence of a reason.
  EXPECT_TRUE(query.FindField("c")->deprecation.deprecated);
  EXPECT_FALSE(query.FindField("c")->deprecation.reason.has_value());
  EXPECT_FALSE(query.FindField("d")->description.has_value());
  EXPECT_FALSE(query.FindField("d")->deprecation.deprecated);
  EXPECT_TRUE(schema->FindType("In")->FindInputField("old")->deprecation.deprecated);
  const NamedType& e = *schema->FindType("E");
  EXPECT_EQ(e.FindEnumValue("E2")->deprecation.reason, "gone");
  EXPECT_FALSE(e.FindEnumValue("E1")->deprecation.deprecated);
  EXPECT_EQ(schema->FindType("Date")->specified_by_url(), "https://example.com/date");
}

// The types are arranged so that Node and Content share User and Post while Tag belongs to Content
// alone. User joins the union through an extension.
TEST(SchemaTest, AbstractTypesAndSubtyping) {
  auto schema = MustLoad(R"(
type Query { node: Node }
interface Node { id: ID! }
interface Named implements Node { id: ID! name: String }
type User implements Node & Named { id: ID! name: String friends: [User!]! }
type Post implements Node { id: ID! }
type Tag { t: String }
union Content = Post | Tag
extend union Content = User
)");
  ASSERT_TRUE(schema);
  const NamedType& node = *schema->FindType("Node");
  const NamedType& named = *schema->FindType("Named");
  const NamedType& user = *schema->FindType("User");
  const NamedType& post = *schema->FindType("Post");
  const NamedType& tag = *schema->FindType("Tag");
  const NamedType& content = *schema->FindType("Content");
  // Possible types are object types: Named implements Node too, but as an interface it is not
  // counted, which leaves User and Post in the order they are declared.
  ASSERT_EQ(node.possible_types().size(), 2u);
  EXPECT_EQ(node.possible_types()[0], &user);
  EXPECT_EQ(node.possible_types()[1], &post);
  ASSERT_EQ(content.possible_types().size(), 3u);
  // Members from the extension come after those of the definition, giving Post, Tag, User.
  EXPECT_EQ(content.possible_types()[2], &user);
  EXPECT_EQ(user.interfaces().size(), 2u);

  EXPECT_TRUE(schema->IsPossibleType(node, user));
  EXPECT_FALSE(schema->IsPossibleType(node, tag));
  EXPECT_TRUE(schema->IsPossibleType(content, tag));
  // The abstract type is the first argument and the candidate subtype the second. The next line
  // swaps them and must fail.
  EXPECT_TRUE(schema->IsSubType(node, named));  // an interface implementing an interface
  EXPECT_FALSE(schema->IsSubType(named, node));
  EXPECT_TRUE(schema->DoTypesOverlap(node, content));  // via Post and User
  EXPECT_TRUE(schema->DoTypesOverlap(user, node));
  EXPECT_FALSE(schema->DoTypesOverlap(tag, node));
  // Two different object types never overlap, since each can only stand for itself.
  EXPECT_FALSE(schema->DoTypesOverlap(tag, user));

  const TypeRef& friends = *user.FindField("friends")->type;  // [User!]!
  // Supplies the wrapped type references that this test builds beyond those in the schema; it is
  // declared here so that it outlives the pointers taken from it.
  TypeRefPool pool;
  const TypeRef* nodes = pool.ListOf(node.ref());  // [Node]
  // Here the subtype comes first, the reverse of IsSubType. [User!]! fits [Node]: the outer
  // non-null may be dropped, both sides are lists, the inner non-null may be dropped, and User is
  // a possible type of Node. The opposite direction fails because a nullable list cannot stand in
  // for a non-null one.
  EXPECT_TRUE(schema->IsTypeSubTypeOf(friends, *nodes));
  EXPECT_FALSE(schema->IsTypeSubTypeOf(*nodes, friends));
  // A single User is not accepted where a list is expected; the list coercion that GraphQL allows
  // for input values plays no part in subtyping.
  EXPECT_FALSE(schema->IsTypeSubTypeOf(*user.ref(), *nodes));

  // Parsing checks syntax only, so the undeclared type Nope gets through here and matters only
  // once the type is resolved below.
  auto doc = Parse("query($a: [User!]!, $b: Nope) { a }");
  ASSERT_TRUE(doc.has_value());
  auto defs = (*doc)->operations()[0]->variable_definitions;
  const TypeRef* a = schema->TypeFromAst(*defs[0].type, pool);
  ASSERT_NE(a, nullptr);
  // SameType compares structure: one reference was built from the query's AST and the other
  // belongs to the schema, yet both spell [User!]!. At the core, the next line shows that the AST
  // name resolved to the schema's own User type.
  EXPECT_TRUE(SameType(*a, friends));
  EXPECT_EQ(a->named, &user);
  EXPECT_FALSE(SameType(*a, *nodes));
  // An undeclared name gives nullptr, so callers have to check the result.
  EXPECT_EQ(schema->TypeFromAst(*defs[1].type, pool), nullptr);
}

TEST(SchemaTest, LongChainsOfInputTypesLoad) {
  // Long enough to overflow a recursive search, and past the request token limit.
  constexpr int kTypes = 30000;
  std::string text = "type Query { a(x: I0): Int }\n";
  for (int i = 0; i < kTypes; ++i) {
    text += "input I" + std::to_string(i) + " { a: I" + std::to_string(i + 1) + "! }\n";
  }
  // Ends the chain in a nullable Int, so there is no cycle and the load must succeed.
  auto ok = LoadSchema(std::vector<SchemaSource>{{"chain", text + "input I30000 { a: Int }"}});
  EXPECT_TRUE(ok.has_value());
  // The same chain, now closed by a required reference from I30000 back to I0.
  auto cyclic = Errors({{"chain", text + "input I30000 { a: I0! }"}});
  // One cycle gives one error, not one for each of the 30001 types on it.
  ASSERT_EQ(cyclic.size(), 1u);
  // Only the start is compared, because the reported path names a field for every step round the
  // cycle. The failure output is cut to 200 characters for the same reason.
  EXPECT_TRUE(cyclic[0].starts_with(
      "chain:2: Cannot reference Input Object \"I0\" within itself through a series of "
      "non-null fields: \"a.a.a."))
      << cyclic[0].substr(0, 200);
}

// One row of the error table. The name becomes part of the gtest test name, so it must be unique
// and made of letters, digits or underscores. The errors are the complete expected output, in
// order.
struct ErrorCase {
  std::string name;
  std::vector<SchemaSource> sources;
  std::vector<std::string> errors;
};

// Found by gtest through argument-dependent lookup; without it, a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class SchemaErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(SchemaErrorTest, NamesSourceLineAndProblem) {
  // Compares whole lists, so a missing, additional, reordered or reworded error fails the case.
  EXPECT_EQ(Errors(GetParam().sources), GetParam().errors);
}

std::vector<ErrorCase> ErrorCases() {
  const std::string q = "type Query { q: Int }\n";
  return {
      {"SyntaxErrorStopsAtItsSource",
       {{"a.graphqls", q}, {"b.graphqls", "\n\ntype A {\n  a:\n}"}, {"c.graphqls", "type {"}},
       {"b.graphqls:5: Syntax Error: Expected Name, found \"}\"."}},
      {"TypeDeclaredTwice",
       {{"a.graphqls", q + "type A { a: Int }"}, {"b.graphqls", "\ntype A { b: Int }"}},
       {"b.graphqls:2: There can be only one type named \"A\"."}},
      {"BuiltinRedefined",
       {{"a.graphqls", q + "scalar String"}},
       {"a.graphqls:2: Type \"String\" already exists in the schema. It cannot also be defined "
        "in this type definition."}},
      {"ExtensionOfAnotherKind",
       {{"a.graphqls",
         q + "enum E { X }\nextend type E { a: Int }\nextend input Query { a: Int }"}},
       {"a.graphqls:3: Cannot extend non-object type \"E\".",
        "a.graphqls:4: Cannot extend non-input object type \"Query\"."}},
      {"NonObjectExtensionNeedsItsBase",
       {{"a.graphqls", q + "extend enum Missing { X }\nextend scalar Gone @deprecated"}},
       {"a.graphqls:2: Cannot extend type \"Missing\" because it is not defined.",
        "a.graphqls:3: Cannot extend type \"Gone\" because it is not defined."}},
      {"UndeclaredTypes",
       {{"staff.graphqls",
         "extend type Query {\n  a: Staf\n  b(x: [Inp!]): Int\n}\nunion U = Nope\n"
         "type T implements Iface { a: Int }\nschema { query: Query mutation: Missing }"}},
       {"staff.graphqls:2: Unknown type \"Staf\".", "staff.graphqls:3: Unknown type \"Inp\".",
        "staff.graphqls:5: Unknown type \"Nope\".", "staff.graphqls:6: Unknown type \"Iface\".",
        "staff.graphqls:7: Unknown type \"Missing\"."}},
      {"DuplicateFieldsAndArguments",
       {{"a.graphqls", "type Query {\n  a: Int\n  a: String\n  b(x: Int, x: Int): Int\n}"},
        {"b.graphqls", "extend type Query { b: Int }"}},
       {"a.graphqls:3: Field \"Query.a\" can only be defined once.",
        "a.graphqls:4: Argument \"Query.b(x:)\" can only be defined once.",
        "b.graphqls:1: Field \"Query.b\" can only be defined once."}},
      {"InputAndOutputPositions",
       {{"a.graphqls", q + "input In { a: Int o: Obj }\ntype Obj { i: In  f(o: Obj): Int }"}},
       {"a.graphqls:2: The type of In.o must be Input Type but got: Obj.",
        "a.graphqls:3: The type of Obj.i must be Output Type but got: In.",
        "a.graphqls:3: The type of Obj.f(o:) must be Input Type but got: Obj."}},
      {"InterfaceImplementation",
       {{"a.graphqls", q + "interface I { a: Int b(x: Int): String c: [Int] }\n"
                           "type T implements I {\n  a: String\n  b: String\n}\n"
                           "type U implements I { a: Int b(x: Int, y: Int!): String c: [Int!]! }\n"
                           "type V implements Query { q: Int }"}},
       {"a.graphqls:3: Interface field I.c expected but T does not provide it.",
        "a.graphqls:4: Interface field I.a expects type Int but T.a is type String.",
        "a.graphqls:5: Interface field argument I.b(x:) expected but T.b does not provide it.",
        "a.graphqls:7: Object field U.b includes required argument y that is missing from the "
        "Interface field I.b.",
        "a.graphqls:8: Type V must only implement Interface types, it cannot implement Query."}},
      {"TransitiveInterfaces",
       {{"a.graphqls", q + "interface A { a: Int }\ninterface B implements A { a: Int }\n"
                           "type T implements B { a: Int }"}},
       {"a.graphqls:4: Type T must implement A because it is implemented by B."}},
      {"UnionMembers",
       {{"a.graphqls", q + "type A { a: Int }\nunion U = A | A | Int"}},
       {"a.graphqls:3: Union type U can only include type A once.",
        "a.graphqls:3: Union type U can only include Object types, it cannot include Int."}},
      {"EmptyTypes",
       {{"a.graphqls", q + "union U\nenum E\ninput I\ntype T\ninterface F"}},
       {"a.graphqls:2: Union type U must define one or more member types.",
        "a.graphqls:3: Enum type E must define one or more values.",
        "a.graphqls:4: Input Object type I must define one or more fields.",
        "a.graphqls:5: Type T must define one or more fields.",
        "a.graphqls:6: Type F must define one or more fields."}},
      {"EnumValuesOnce",
       {{"a.graphqls", q + "enum E { A B }\nextend enum E { A }"}},
       {"a.graphqls:3: Enum value \"E.A\" can only be defined once."}},
      {"ReservedNames",
       {{"a.graphqls", "type Query { __q: Int a(__x: Int): Int }\ntype __T { a: Int }"}},
       {"a.graphqls:1: Name \"__q\" must not begin with \"__\", which is reserved by GraphQL "
        "introspection.",
        "a.graphqls:1: Name \"__x\" must not begin with \"__\", which is reserved by GraphQL "
        "introspection.",
        "a.graphqls:2: Name \"__T\" must not begin with \"__\", which is reserved by GraphQL "
        "introspection."}},
      {"DirectiveUses",
       {{"a.graphqls",
         "type Query {\n  a: Int @nope\n  b: Int @skip(if: true)\n"
         "  c: Int @deprecated @deprecated\n  d: Int @deprecated(why: \"x\")\n"
         "  e: Int @deprecated(reason: 5)\n}\nscalar S @specifiedBy\n"}},
       {"a.graphqls:2: Unknown directive \"@nope\".",
        "a.graphqls:3: Directive \"@skip\" may not be used on FIELD_DEFINITION.",
        "a.graphqls:4: The directive \"@deprecated\" can only be used once at this location.",
        "a.graphqls:5: Unknown argument \"why\" on directive \"@deprecated\".",
        "a.graphqls:6: Expected value of type \"String\", found 5.",
        "a.graphqls:8: Directive \"@specifiedBy\" argument \"url\" of type \"String!\" is "
        "required, but it was not provided."}},
      {"DirectiveDefinitions",
       {{"a.graphqls", q + "directive @skip on FIELD\ndirective @mine(a: Query) on FIELD\n"
                           "directive @mine on QUERY"}},
       {"a.graphqls:2: Directive \"@skip\" already exists in the schema. It cannot be redefined.",
        "a.graphqls:3: The type of @mine(a:) must be Input Type but got: Query.",
        "a.graphqls:4: There can be only one directive named \"@mine\"."}},
      {"RequiredArgumentsCannotBeDeprecated",
       {{"a.graphqls", "type Query { a(x: Int! @deprecated): Int }"}},
       {"a.graphqls:1: Required argument Query.a(x:) cannot be deprecated."}},
      {"InputCycleThroughNonNullFields",
       {{"a.graphqls",
         q + "input A { b: B! ok: A }\ninput B { c: C! list: [A!]! }\ninput C { a: A! }"}},
       {"a.graphqls:2: Cannot reference Input Object \"A\" within itself through a series of "
        "non-null fields: \"b.c.a\"."}},
      {"RootTypes",
       {{"a.graphqls", "schema { query: In query: In }\ninput In { a: Int }"}},
       {"a.graphqls:1: There can be only one query type in schema.",
        "a.graphqls:2: Query root type must be Object type, it cannot be In."}},
      {"NoQueryType",
       {{"a.graphqls", "type Mutation { a: Int }"}, {"b.graphqls", "\n"}},
       {"b.graphqls:1: Query root type must be provided."}},
      {"OneSchemaDefinition",
       {{"a.graphqls", q + "schema { query: Query }\nschema { query: Query }"}},
       {"a.graphqls:3: Must provide only one schema definition."}},
      {"ExecutableDefinitionsDoNotBelong",
       {{"a.graphqls", q + "{ q }"}},
       {"a.graphqls:2: Operation and fragment definitions are not allowed in a schema document."}},
  };
}

// Names each instance after its case, as in
// Classes/SchemaErrorTest.NamesSourceLineAndProblem/EmptyTypes, so a single case can be picked
// with a test filter. Without the lambda, gtest would number them, and the numbers would shift
// whenever a case is inserted.
INSTANTIATE_TEST_SUITE_P(Classes, SchemaErrorTest, testing::ValuesIn(ErrorCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace graphql::schema
