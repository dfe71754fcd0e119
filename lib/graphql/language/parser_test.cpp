/*
 * Drives the GraphQL parser through Parse and checks what comes back: the tree, the exact source
 * text each node covers, the message and position of errors, and the nesting and token limits.
 * Tests of valid input mostly go through a helper that records a failure and hands back a null
 * document, so they assert the document before reading it, while tests of bad input call Parse
 * directly and read its error. Syntax errors are one parameterized table of text, message and
 * location. The outline functions flatten a parsed document into a string with offsets relative to
 * a base, which lets parses of the same text at different positions be compared.
 */
#include "lib/graphql/language/parser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "lib/graphql/language/printer.h"

namespace graphql {
namespace {

using namespace ast;  // NOLINT: node names read best unqualified here

// The expectation is non-fatal and the function returns null on a parse error, so the test goes on
// after a failure. Callers must follow with ASSERT_TRUE on the result before they dereference it.
DocumentPtr MustParse(std::string text) {
  auto doc = Parse(std::move(text));
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message);
  return doc ? *doc : nullptr;
}

// Binary mode keeps the bytes and line ends as they are on disk. A file that cannot be opened
// yields an empty string rather than an error, so the caller has to check for emptiness itself.
std::string ReadTestdata(const std::string& name) {
  std::ifstream in(std::string(GRAPHQL_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ParserTest, Operation) {
  auto doc = MustParse(R"(
query Q($id: ID! = "x", $list: [[Int!]]! @dir) @op(n: 1) {
  alias: field(a: $id, b: [1, 2]) @skip(if: false) {
    leaf
  }
  ...Frag @include(if: $c)
  ... on User { name }
  ... @defer { other }
}
fragment Frag on Query { leaf }
)");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->definitions().size(), 2u);
  ASSERT_EQ(doc->operations().size(), 1u);
  ASSERT_EQ(doc->fragments().size(), 1u);
  const OperationDefinition& op = *doc->operations()[0];
  EXPECT_EQ(op.operation, OperationType::kQuery);
  EXPECT_FALSE(op.shorthand);
  EXPECT_EQ(op.name.value, "Q");
  EXPECT_EQ(doc->LocationOf(op.name), (SourceLocation{2, 7}));
  ASSERT_EQ(op.variable_definitions.size(), 2u);
  const VariableDefinition& id = op.variable_definitions[0];
  EXPECT_EQ(id.variable->name.value, "id");
  EXPECT_EQ(PrintType(*id.type), "ID!");
  ASSERT_NE(id.default_value, nullptr);
  EXPECT_EQ(As<StringValue>(id.default_value)->value, "x");
  const VariableDefinition& list = op.variable_definitions[1];
  EXPECT_EQ(PrintType(*list.type), "[[Int!]]!");
  // InnermostType goes through all the list and non-null wrappers: `[[Int!]]!` comes down to the
  // named type `Int`.
  EXPECT_EQ(InnermostType(*list.type).name.value, "Int");
  EXPECT_EQ(list.default_value, nullptr);
  ASSERT_EQ(list.directives.size(), 1u);
  // The span of a variable definition runs from its `$` through its last directive, not just to
  // the end of the type.
  EXPECT_EQ(doc->TextOf(list), "$list: [[Int!]]! @dir");
  ASSERT_EQ(op.directives.size(), 1u);
  EXPECT_EQ(op.directives[0].name.value, "op");

  auto selections = op.selection_set->selections;
  ASSERT_EQ(selections.size(), 4u);
  // As gives null when the node is of another kind, so the assertion below checks the kind of the
  // selection as well as guarding the dereferences that follow.
  const Field* field = As<Field>(selections[0]);
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->alias.value, "alias");
  EXPECT_EQ(field->name.value, "field");
  // The response key is the alias when there is one. The nested `leaf` field further down has no
  // alias and falls back to its own name.
  EXPECT_EQ(field->ResponseKey(), "alias");
  ASSERT_EQ(field->arguments.size(), 2u);
  EXPECT_EQ(As<Variable>(field->arguments[0].value)->name.value, "id");
  EXPECT_EQ(PrintValue(*field->arguments[1].value), "[1, 2]");
  EXPECT_EQ(field->directives[0].name.value, "skip");
  ASSERT_NE(field->selection_set, nullptr);
  const Field* leaf = As<Field>(field->selection_set->selections[0]);
  EXPECT_EQ(leaf->ResponseKey(), "leaf");
  // A field without braces has a null selection set, not an empty one, so code that walks the tree
  // must test the pointer first.
  EXPECT_EQ(leaf->selection_set, nullptr);
  EXPECT_EQ(doc->LocationOf(*leaf), (SourceLocation{4, 5}));

  const FragmentSpread* spread = As<FragmentSpread>(selections[1]);
  ASSERT_NE(spread, nullptr);
  EXPECT_EQ(spread->name.value, "Frag");
  EXPECT_EQ(doc->TextOf(*spread), "...Frag @include(if: $c)");
  const InlineFragment* typed = As<InlineFragment>(selections[2]);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->type_condition->name.value, "User");
  // `... @defer { other }` has neither a fragment name nor `on`, so it parses as an inline
  // fragment whose type condition is null.
  const InlineFragment* untyped = As<InlineFragment>(selections[3]);
  ASSERT_NE(untyped, nullptr);
  EXPECT_EQ(untyped->type_condition, nullptr);
  EXPECT_EQ(untyped->directives[0].name.value, "defer");
  // The negative case of the cast: an inline fragment asked for as a Field gives null instead of a
  // wrongly typed pointer.
  EXPECT_EQ(As<Field>(selections[2]), nullptr);

  // Pointers are compared, not contents: lookup by name must return the very node that the
  // fragments list holds. The operation lookup below is held to the same rule.
  EXPECT_EQ(doc->FindFragment("Frag"), doc->fragments()[0]);
  EXPECT_EQ(doc->FindFragment("Nope"), nullptr);
  EXPECT_EQ(doc->fragments()[0]->type_condition->name.value, "Query");
  EXPECT_EQ(doc->FindOperation("Q"), &op);
}

TEST(ParserTest, OperationKindsAndShorthand) {
  // `{ a }` and `query { d }` are both unnamed queries, but only the first, written without the
  // keyword, counts as shorthand. That is why the flag is checked apart from the operation type.
  auto doc = MustParse("{ a } mutation { b } subscription S { c } query { d }");
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->operations().size(), 4u);
  EXPECT_TRUE(doc->operations()[0]->shorthand);
  EXPECT_EQ(doc->operations()[0]->operation, OperationType::kQuery);
  EXPECT_EQ(doc->operations()[1]->operation, OperationType::kMutation);
  EXPECT_EQ(doc->operations()[2]->operation, OperationType::kSubscription);
  EXPECT_FALSE(doc->operations()[3]->shorthand);
  EXPECT_EQ(doc->FindOperation(""), doc->operations()[0]);  // first anonymous one
}

TEST(ParserTest, EveryValueKind) {
  // In a raw string `\t` is a backslash and a letter, so the parser has to decode the escape
  // itself. The comma after `null` ends the first literal, and the second continues the same
  // argument list.
  auto doc = MustParse(
      R"({ f(a: $v, b: -12, c: 1.5e3, d: "s\tq", e: """  block""", g: true, h: false, i: null,)"
      R"( j: ENUM_V, k: [], l: [1, [2]], m: {}, n: {x: 1, y: {z: "w"}}) })");
  ASSERT_TRUE(doc);
  const Field* f = As<Field>(doc->operations()[0]->selection_set->selections[0]);
  // Indexes follow the order in the text, not the alphabet. No argument is called `f`, so `e` is
  // 4, `g` is 5 and `n` is 12.
  auto arg = [&](size_t i) { return f->arguments[i].value; };
  EXPECT_EQ(As<Variable>(arg(0))->name.value, "v");
  // Numbers keep their source spelling and are not converted, so `-12` and `1.5e3` come back
  // character for character and no range or precision is lost at this stage.
  EXPECT_EQ(As<IntValue>(arg(1))->text, "-12");
  EXPECT_EQ(As<FloatValue>(arg(2))->text, "1.5e3");
  EXPECT_EQ(As<StringValue>(arg(3))->value, "s\tq");
  EXPECT_FALSE(As<StringValue>(arg(3))->block);
  // Stripping common indentation from a block string leaves its first line alone, so the two
  // leading spaces survive here.
  EXPECT_EQ(As<StringValue>(arg(4))->value, "  block");
  EXPECT_TRUE(As<StringValue>(arg(4))->block);
  EXPECT_TRUE(As<BooleanValue>(arg(5))->value);
  EXPECT_FALSE(As<BooleanValue>(arg(6))->value);
  // A literal `null` is a node of its own. The pointer being non-null is what shows that the value
  // was written, unlike an absent default value, which is a null pointer.
  EXPECT_NE(As<NullValue>(arg(7)), nullptr);
  EXPECT_EQ(As<EnumValue>(arg(8))->value, "ENUM_V");
  EXPECT_TRUE(As<ListValue>(arg(9))->values.empty());
  // Only direct elements count: `[1, [2]]` holds the number and one inner list.
  EXPECT_EQ(As<ListValue>(arg(10))->values.size(), 2u);
  EXPECT_TRUE(As<ObjectValue>(arg(11))->fields.empty());
  const ObjectValue* n = As<ObjectValue>(arg(12));
  ASSERT_EQ(n->fields.size(), 2u);
  EXPECT_EQ(n->fields[1].name.value, "y");
  EXPECT_EQ(doc->TextOf(*n), R"({x: 1, y: {z: "w"}})");
}

TEST(ParserTest, TypeSystemDefinitions) {
  // Eight definitions come first and seven extensions after them. The checks below address them by
  // position, so adding or moving one in this text means renumbering the indexes.
  auto doc = MustParse(R"(
"The schema" schema @s { query: Q mutation: M subscription: S }
"""Scalar""" scalar Date @specifiedBy(url: "https://example.com")
type Obj implements & I & J @o {
  "field" f("arg" a: Int = 1 @d, b: [String!]!): Obj! @deprecated(reason: "old")
}
interface I implements J { f: Int }
union U @u = | A | B
enum E { "first" A @deprecated B }
input In { a: Int = 2, b: In }
directive @d("x" x: Int) repeatable on FIELD_DEFINITION | ARGUMENT_DEFINITION
extend schema @s2 { mutation: M2 }
extend scalar Date @x
extend type Obj implements K { g: Int }
extend interface I @i
extend union U = C
extend enum E { C }
extend input In { c: Int }
)");
  ASSERT_TRUE(doc);
  auto defs = doc->definitions();
  ASSERT_EQ(defs.size(), 15u);
  // Type system definitions show up in definitions() but must not leak into operations().
  EXPECT_TRUE(doc->operations().empty());

  const SchemaDefinition* schema = As<SchemaDefinition>(defs[0]);
  ASSERT_NE(schema, nullptr);
  EXPECT_EQ(schema->description->value, "The schema");
  ASSERT_EQ(schema->operation_types.size(), 3u);
  EXPECT_EQ(schema->operation_types[2].operation, OperationType::kSubscription);
  EXPECT_EQ(schema->operation_types[2].type->name.value, "S");

  const ScalarTypeDefinition* scalar = As<ScalarTypeDefinition>(defs[1]);
  EXPECT_EQ(scalar->description->value, "Scalar");
  EXPECT_TRUE(scalar->description->block);

  const ObjectTypeDefinition* obj = As<ObjectTypeDefinition>(defs[2]);
  ASSERT_NE(obj, nullptr);
  EXPECT_FALSE(obj->extension());
  // The optional leading `&` in `implements & I & J` adds no empty entry, so there are two
  // interfaces. The leading `|` of the union below is treated the same way.
  ASSERT_EQ(obj->interfaces.size(), 2u);
  EXPECT_EQ(obj->interfaces[1].name.value, "J");
  const FieldDefinition& f = obj->fields[0];
  EXPECT_EQ(f.description->value, "field");
  ASSERT_EQ(f.arguments.size(), 2u);
  EXPECT_EQ(f.arguments[0].description->value, "arg");
  EXPECT_EQ(PrintValue(*f.arguments[0].default_value), "1");
  EXPECT_EQ(f.arguments[0].directives.size(), 1u);
  EXPECT_EQ(PrintType(*f.arguments[1].type), "[String!]!");
  EXPECT_EQ(PrintType(*f.type), "Obj!");
  EXPECT_EQ(f.directives[0].name.value, "deprecated");

  EXPECT_EQ(As<InterfaceTypeDefinition>(defs[3])->interfaces[0].name.value, "J");
  const UnionTypeDefinition* u = As<UnionTypeDefinition>(defs[4]);
  ASSERT_EQ(u->types.size(), 2u);
  EXPECT_EQ(u->directives.size(), 1u);
  const EnumTypeDefinition* e = As<EnumTypeDefinition>(defs[5]);
  ASSERT_EQ(e->values.size(), 2u);
  EXPECT_EQ(e->values[0].description->value, "first");
  EXPECT_EQ(e->values[0].directives.size(), 1u);
  const InputObjectTypeDefinition* in = As<InputObjectTypeDefinition>(defs[6]);
  ASSERT_EQ(in->fields.size(), 2u);
  EXPECT_EQ(PrintValue(*in->fields[0].default_value), "2");
  const DirectiveDefinition* d = As<DirectiveDefinition>(defs[7]);
  EXPECT_EQ(d->name.value, "d");
  EXPECT_TRUE(d->repeatable);
  ASSERT_EQ(d->locations.size(), 2u);
  EXPECT_EQ(d->locations[1].location, DirectiveLocation::kArgumentDefinition);
  EXPECT_EQ(d->arguments[0].description->value, "x");

  std::vector<Kind> ext_kinds;
  // Indexes 0 to 7 are the plain definitions, so the extensions start at 8. Their kinds are
  // collected first so that one comparison checks both kind and order.
  for (size_t i = 8; i < defs.size(); ++i) ext_kinds.push_back(defs[i]->kind);
  EXPECT_EQ(ext_kinds, (std::vector<Kind>{Kind::kSchemaExtension, Kind::kScalarTypeExtension,
                                          Kind::kObjectTypeExtension, Kind::kInterfaceTypeExtension,
                                          Kind::kUnionTypeExtension, Kind::kEnumTypeExtension,
                                          Kind::kInputObjectTypeExtension}));
  // An extension casts to the same node type as the definition it extends. Only the kind and
  // extension() tell them apart, so code that handles a definition type must check for both.
  EXPECT_TRUE(As<SchemaDefinition>(defs[8])->extension());
  const ObjectTypeDefinition* obj_ext = As<ObjectTypeDefinition>(defs[10]);
  EXPECT_TRUE(obj_ext->extension());
  EXPECT_EQ(obj_ext->interfaces[0].name.value, "K");
  EXPECT_EQ(obj_ext->fields[0].name.value, "g");
  // TypeDefinition works as a common base in the cast: an input object extension is reachable
  // through it and its name can be read without knowing the exact kind.
  EXPECT_EQ(As<TypeDefinition>(defs[14])->name.value, "In");
  EXPECT_EQ(KindName(defs[14]->kind), "InputObjectTypeExtension");
}

// A definition, an extension and each item of a block span their own text: from the
// description (or `extend`) to their last token.
TEST(ParserTest, TypeSystemNodesSpanTheirText) {
  // Each entry is one complete definition or extension, and its position is the index used for
  // `defs` below. New entries belong at the end, or the later indexes shift.
  const std::string lines[] = {
      R"("d" schema @s { query: Q })",
      R"(extend schema @s)",
      R"(extend schema { mutation: M })",
      R"("d" scalar S @x)",
      R"(extend scalar S @x)",
      R"("""d""" type T implements I @o { "f" f("a" a: Int = 1 @d, b: B): T @x g: Int })",
      R"(extend type T implements J)",
      R"(extend type T @o)",
      R"(extend type T { h: Int })",
      R"(interface I implements J @i { f: Int })",
      R"(extend interface I implements K)",
      R"(extend interface I { g: Int })",
      R"(union U @u = | A | B)",
      R"(extend union U @u)",
      R"(extend union U = C)",
      R"("d" enum E @e { "v" A @x B })",
      R"(extend enum E @e)",
      R"(extend enum E { C })",
      R"(input In @i { a: Int = 1 @x, b: In })",
      R"(extend input In @i)",
      R"(extend input In { c: Int })",
      R"("d" directive @d(a: Int) repeatable on | FIELD | QUERY)",
  };
  std::string text;
  // The line break added after each entry belongs to no definition. A span that ran on into the
  // whitespace after its last token would therefore differ from the entry.
  for (const std::string& line : lines) text += line + "\n";
  auto doc = MustParse(text);
  ASSERT_TRUE(doc);
  auto defs = doc->definitions();
  ASSERT_EQ(defs.size(), std::size(lines));
  for (size_t i = 0; i < defs.size(); ++i) EXPECT_EQ(doc->TextOf(*defs[i]), lines[i]);

  // Generic over the item type, so one helper serves fields, arguments, interfaces, enum values
  // and the rest. It gathers views, which are compared while `doc` is still alive.
  auto texts = [&](const auto& items) {
    std::vector<std::string_view> out;
    for (const auto& item : items) out.push_back(doc->TextOf(item));
    return out;
  };
  using Texts = std::vector<std::string_view>;
  EXPECT_EQ(texts(As<SchemaDefinition>(defs[0])->operation_types), Texts{"query: Q"});
  EXPECT_EQ(texts(As<SchemaDefinition>(defs[2])->operation_types), Texts{"mutation: M"});
  const ObjectTypeDefinition* type = As<ObjectTypeDefinition>(defs[5]);
  EXPECT_EQ(texts(type->interfaces), Texts{"I"});
  // A field's span takes in its description, arguments and trailing directive, and stops before
  // the next field although nothing but a space separates them.
  EXPECT_EQ(texts(type->fields), (Texts{R"("f" f("a" a: Int = 1 @d, b: B): T @x)", "g: Int"}));
  EXPECT_EQ(texts(type->fields[0].arguments), (Texts{R"("a" a: Int = 1 @d)", "b: B"}));
  EXPECT_EQ(texts(As<ObjectTypeDefinition>(defs[6])->interfaces), Texts{"J"});
  EXPECT_EQ(texts(As<InterfaceTypeDefinition>(defs[10])->interfaces), Texts{"K"});
  EXPECT_EQ(texts(As<InterfaceTypeDefinition>(defs[11])->fields), Texts{"g: Int"});
  // The `|` signs are separators and lie outside the members' spans, including the leading one: `=
  // | A | B` gives just `A` and `B`.
  EXPECT_EQ(texts(As<UnionTypeDefinition>(defs[12])->types), (Texts{"A", "B"}));
  EXPECT_EQ(texts(As<UnionTypeDefinition>(defs[14])->types), Texts{"C"});
  EXPECT_EQ(texts(As<EnumTypeDefinition>(defs[15])->values), (Texts{R"("v" A @x)", "B"}));
  EXPECT_EQ(texts(As<EnumTypeDefinition>(defs[17])->values), Texts{"C"});
  EXPECT_EQ(texts(As<InputObjectTypeDefinition>(defs[18])->fields),
            (Texts{"a: Int = 1 @x", "b: In"}));
  EXPECT_EQ(texts(As<InputObjectTypeDefinition>(defs[20])->fields), Texts{"c: Int"});
  const DirectiveDefinition* directive = As<DirectiveDefinition>(defs[21]);
  EXPECT_EQ(texts(directive->arguments), Texts{"a: Int"});
  ASSERT_EQ(directive->locations.size(), 2u);
  // A directive location carries both the decoded enum value and the name as written. One entry is
  // checked through each.
  EXPECT_EQ(directive->locations[0].location, DirectiveLocation::kField);
  EXPECT_EQ(directive->locations[1].name.value, "QUERY");

  // What each extension holds, and nothing of the parts it does not have.
  EXPECT_TRUE(As<SchemaDefinition>(defs[1])->operation_types.empty());
  EXPECT_TRUE(As<SchemaDefinition>(defs[2])->directives.empty());
  // This extension has a directive and nothing else. Parts left out of the text must come back as
  // empty lists, with no interfaces or fields carried over from the earlier definition of `T`.
  const ObjectTypeDefinition* only_directive = As<ObjectTypeDefinition>(defs[7]);
  EXPECT_TRUE(only_directive->interfaces.empty());
  EXPECT_TRUE(only_directive->fields.empty());
  EXPECT_EQ(only_directive->directives.size(), 1u);
  EXPECT_TRUE(As<ObjectTypeDefinition>(defs[8])->directives.empty());
  EXPECT_TRUE(As<UnionTypeDefinition>(defs[13])->types.empty());
  EXPECT_TRUE(As<EnumTypeDefinition>(defs[16])->values.empty());
  EXPECT_TRUE(As<InputObjectTypeDefinition>(defs[19])->fields.empty());
  // A description is present exactly when the node's own text starts with a quote, which holds for
  // `"d"` and `"""d"""` alike. This ties the description pointer to the start of the span in both
  // directions. Definitions that do not cast to TypeDefinition are passed over.
  for (const Definition* def : defs) {
    if (const auto* t = As<TypeDefinition>(def)) {
      EXPECT_EQ(t->description != nullptr, doc->TextOf(*t).starts_with("\"")) << doc->TextOf(*t);
    }
  }
}

// One row of the error table. The views point at string literals, which live for the whole
// program, so the framework can copy and keep the rows freely.
struct SyntaxCase {
  std::string_view text;
  std::string_view message;
  SourceLocation location;
};

class SyntaxErrorTest : public testing::TestWithParam<SyntaxCase> {};

// Messages and positions as the reference implementation (graphql-js 16) reports them.
TEST_P(SyntaxErrorTest, ReportsMessageAndLocation) {
  const SyntaxCase& c = GetParam();
  auto doc = Parse(std::string(c.text));
  // The fatal form is needed here: the error may be read only when the parse has failed.
  ASSERT_FALSE(doc.has_value()) << c.text;
  EXPECT_EQ(doc.error().message, c.message) << c.text;
  // Comparing with a one-element vector also requires that exactly one location is reported.
  EXPECT_EQ(doc.error().locations, std::vector<SourceLocation>{c.location}) << c.text;
  // The name an error carries when the caller gives Parse only the text.
  EXPECT_EQ(doc.error().source_name, "GraphQL request");
}

// Lines and columns are 1-based, and an error at the end of input points one column past the last
// character: `{` gives column 2. An unterminated string is reported where the line breaks, not at
// the opening quote, so `{a(x: "abc` gives column 11. `\r\n` counts as a single line break. Where
// a text has two faults, the first one met is reported: in `{ a } x` followed by an emoji, the
// stray name at column 7 wins over the bad character after it.
INSTANTIATE_TEST_SUITE_P(
    Classes, SyntaxErrorTest,
    testing::Values(
        SyntaxCase{"", "Syntax Error: Unexpected <EOF>.", {1, 1}},
        SyntaxCase{"  # only a comment", "Syntax Error: Unexpected <EOF>.", {1, 19}},
        SyntaxCase{"{", "Syntax Error: Expected Name, found <EOF>.", {1, 2}},
        SyntaxCase{"{}", "Syntax Error: Expected Name, found \"}\".", {1, 2}},
        SyntaxCase{"{a(", "Syntax Error: Expected Name, found <EOF>.", {1, 4}},
        SyntaxCase{"{a(b)}", "Syntax Error: Expected \":\", found \")\".", {1, 5}},
        SyntaxCase{"{a(b:)}", "Syntax Error: Unexpected \")\".", {1, 6}},
        SyntaxCase{"{a:}", "Syntax Error: Expected Name, found \"}\".", {1, 4}},
        SyntaxCase{"{a}}", "Syntax Error: Unexpected \"}\".", {1, 4}},
        SyntaxCase{"{a(x: [)}", "Syntax Error: Unexpected \")\".", {1, 8}},
        SyntaxCase{"{a(x: {b})}", "Syntax Error: Expected \":\", found \"}\".", {1, 9}},
        SyntaxCase{"{... on}", "Syntax Error: Expected Name, found \"}\".", {1, 8}},
        SyntaxCase{"fragment on on T {a}", "Syntax Error: Unexpected Name \"on\".", {1, 10}},
        SyntaxCase{"fragment F T {a}", "Syntax Error: Expected \"on\", found Name \"T\".", {1, 12}},
        SyntaxCase{"query () {a}", "Syntax Error: Expected \"$\", found \")\".", {1, 8}},
        SyntaxCase{"query ($x) {a}", "Syntax Error: Expected \":\", found \")\".", {1, 10}},
        SyntaxCase{"query ($x: Int!!) {a}", "Syntax Error: Expected \"$\", found \"!\".", {1, 16}},
        SyntaxCase{"query ($x: Int = $y) {a}",
                   "Syntax Error: Unexpected variable \"$y\" in constant value.",
                   {1, 18}},
        SyntaxCase{"query ($x: Int = $) {a}", "Syntax Error: Unexpected \"$\".", {1, 18}},
        SyntaxCase{"sub {a}", "Syntax Error: Unexpected Name \"sub\".", {1, 1}},
        SyntaxCase{"query", "Syntax Error: Expected \"{\", found <EOF>.", {1, 6}},
        SyntaxCase{"{a(x: \"abc\n\")}", "Syntax Error: Unterminated string.", {1, 11}},
        SyntaxCase{"{\n  a(x: 01)\n}",
                   "Syntax Error: Invalid number, unexpected digit after 0: \"1\".",
                   {2, 9}},
        SyntaxCase{"{ a }\r\n{ b", "Syntax Error: Expected Name, found <EOF>.", {2, 4}},
        SyntaxCase{"{ \xF0\x9F\x98\x80 }", "Syntax Error: Unexpected character: U+1F600.", {1, 3}},
        SyntaxCase{"{ \"\xC3\xA9\xF0\x9F\x98\x80\" b",
                   "Syntax Error: Expected Name, found String \"\xC3\xA9\xF0\x9F\x98\x80\".",
                   {1, 3}},
        SyntaxCase{"{ a } x \xF0\x9F\x98\x80 }", "Syntax Error: Unexpected Name \"x\".", {1, 7}},
        SyntaxCase{"\"d\" query {a}",
                   "Syntax Error: Unexpected description, descriptions are supported only on "
                   "type definitions.",
                   {1, 1}},
        SyntaxCase{"type A {}", "Syntax Error: Expected Name, found \"}\".", {1, 9}},
        SyntaxCase{"type A { a: B = 1 }", "Syntax Error: Expected Name, found \"=\".", {1, 15}},
        SyntaxCase{"type A { a(x: Int = $v): B }",
                   "Syntax Error: Unexpected variable \"$v\" in constant value.",
                   {1, 21}},
        SyntaxCase{
            "type A implements B C { a: B }", "Syntax Error: Unexpected Name \"C\".", {1, 21}},
        SyntaxCase{"union U =", "Syntax Error: Expected Name, found <EOF>.", {1, 10}},
        SyntaxCase{"enum E { true }",
                   "Syntax Error: Name \"true\" is reserved and cannot be used for an enum value.",
                   {1, 10}},
        SyntaxCase{"directive @d on FOO", "Syntax Error: Unexpected Name \"FOO\".", {1, 17}},
        SyntaxCase{"directive @d", "Syntax Error: Expected \"on\", found <EOF>.", {1, 13}},
        SyntaxCase{
            "directive d on FIELD", "Syntax Error: Expected \"@\", found Name \"d\".", {1, 11}},
        SyntaxCase{"schema {}", "Syntax Error: Expected Name, found \"}\".", {1, 9}},
        SyntaxCase{"extend schema", "Syntax Error: Unexpected <EOF>.", {1, 14}},
        SyntaxCase{"extend scalar S", "Syntax Error: Unexpected <EOF>.", {1, 16}},
        SyntaxCase{"extend type A", "Syntax Error: Unexpected <EOF>.", {1, 14}},
        SyntaxCase{"extend interface I", "Syntax Error: Unexpected <EOF>.", {1, 19}},
        SyntaxCase{
            "extend interface I implements", "Syntax Error: Expected Name, found <EOF>.", {1, 30}},
        SyntaxCase{"extend type A {}", "Syntax Error: Expected Name, found \"}\".", {1, 16}},
        SyntaxCase{"extend enum E { null }",
                   "Syntax Error: Name \"null\" is reserved and cannot be used for an enum value.",
                   {1, 17}},
        SyntaxCase{"extend input I { a }", "Syntax Error: Expected \":\", found \"}\".", {1, 20}},
        SyntaxCase{"extend union U = | | A", "Syntax Error: Expected Name, found \"|\".", {1, 20}},
        SyntaxCase{"extend scalar S { a: Int }", "Syntax Error: Unexpected \"{\".", {1, 17}},
        SyntaxCase{"\"d\" extend type A @x",
                   "Syntax Error: Unexpected description, descriptions are supported only on "
                   "type definitions.",
                   {1, 1}},
        SyntaxCase{"interface I implements A & & B { a: Int }",
                   "Syntax Error: Expected Name, found \"&\".",
                   {1, 28}},
        SyntaxCase{
            "directive @d on | | FIELD", "Syntax Error: Expected Name, found \"|\".", {1, 19}},
        SyntaxCase{
            "directive @d on FIELD | field", "Syntax Error: Unexpected Name \"field\".", {1, 25}},
        SyntaxCase{
            "schema { query Q }", "Syntax Error: Expected \":\", found Name \"Q\".", {1, 16}},
        SyntaxCase{"extend union U", "Syntax Error: Unexpected <EOF>.", {1, 15}},
        SyntaxCase{"extend enum E", "Syntax Error: Unexpected <EOF>.", {1, 14}},
        SyntaxCase{"extend input I", "Syntax Error: Unexpected <EOF>.", {1, 15}},
        SyntaxCase{"extend foo", "Syntax Error: Unexpected Name \"foo\".", {1, 8}},
        SyntaxCase{"extend", "Syntax Error: Unexpected <EOF>.", {1, 7}},
        // The reference reads the token after a bad operation type before refusing it.
        SyntaxCase{"schema { q\\uery: Q }", "Syntax Error: Unexpected character: \"\\\".", {1, 11}},
        // Columns after non-ASCII text count UTF-16 units (the emoji takes two).
        SyntaxCase{"{ a(x: \"\xF0\x9F\x98\x80\\q\") }",
                   "Syntax Error: Invalid character escape sequence: \"\\q\".",
                   {1, 11}},
        SyntaxCase{"query Q($a: Int = 1) { a(x: \"\"\"\n  \xF0\x9F\x98\x80 \"\"\") b(: 1) }",
                   "Syntax Error: Expected Name, found \":\".",
                   {2, 13}}));

// What a parse gives, with every name's offset taken relative to `base`: two parses of the
// same text after different paddings must give the same outline.
void Outline(const SelectionSet& set, uint32_t base, std::string& out);

// Appends `@name:offset` for each directive, then its arguments as `(name=value)`. Taking `base`
// away from the byte offset cancels the padding in front of the text.
void OutlineDirectives(List<Directive> directives, uint32_t base, std::string& out) {
  for (const Directive& d : directives) {
    out += "@" + std::string(d.name.value) + ":" + std::to_string(d.name.start - base);
    for (const Argument& a : d.arguments) {
      out += "(" + std::string(a.name.value) + "=" + PrintValue(*a.value) + ")";
    }
  }
}

// Appends to `out` and recurses into nested selections, so order and nesting both show in the
// result. With three bytes of padding before `{a}`, the name starts at byte 4, and 4 - 3 gives the
// same 1 as the unpadded text. `base` must not exceed any offset in the document, since the
// subtraction is unsigned.
void Outline(const SelectionSet& set, uint32_t base, std::string& out) {
  out += "{";
  for (const Selection* s : set.selections) {
    if (const Field* f = As<Field>(s)) {
      // The end of the whole field is written as well as the start of its name, so a wrong span
      // shows up even when every name was found correctly.
      out += " " + std::string(f->alias.value) + "/" + std::string(f->name.value) + ":" +
             std::to_string(f->name.start - base) + "-" + std::to_string(f->loc.end - base);
      for (const Argument& a : f->arguments) {
        out += "(" + std::string(a.name.value) + ":" + std::to_string(a.name.start - base) + "=" +
               PrintValue(*a.value) + ")";
      }
      OutlineDirectives(f->directives, base, out);
      if (f->selection_set) Outline(*f->selection_set, base, out);
    } else if (const FragmentSpread* spread = As<FragmentSpread>(s)) {
      out += " ..." + std::string(spread->name.value) + ":" +
             std::to_string(spread->name.start - base);
      OutlineDirectives(spread->directives, base, out);
    } else if (const InlineFragment* inline_fragment = As<InlineFragment>(s)) {
      // The type condition may be null, as in `... @defer { other }`, and then nothing is written
      // after `on`.
      out += " ...on " + (inline_fragment->type_condition
                              ? std::string(inline_fragment->type_condition->name.value)
                              : std::string());
      OutlineDirectives(inline_fragment->directives, base, out);
      // Dereferenced without a test because an inline fragment cannot be written without braces,
      // unlike a field, whose selection set is optional.
      Outline(*inline_fragment->selection_set, base, out);
    }
  }
  out += " }";
}

// Writes all operations first and all fragments after them, whatever their order in the text. Type
// system definitions leave no trace in the result, so it is meant for executable documents only.
std::string OutlineOf(const Document& doc, uint32_t base) {
  std::string out;
  for (const OperationDefinition* op : doc.operations()) {
    out += std::string(OperationTypeName(op->operation)) + " " + std::string(op->name.value);
    for (const VariableDefinition& v : op->variable_definitions) {
      out += " $" + std::string(v.variable->name.value) + ":" + PrintType(*v.type);
      if (v.default_value) out += "=" + PrintValue(*v.default_value);
    }
    OutlineDirectives(op->directives, base, out);
    Outline(*op->selection_set, base, out);
  }
  for (const FragmentDefinition* f : doc.fragments()) {
    out += " fragment " + std::string(f->name.value) + " on " +
           std::string(f->type_condition->name.value);
    Outline(*f->selection_set, base, out);
  }
  return out;
}

// Tokens are found 64 bytes of text at a time, with the last window of a text read from a
// copy. Shifting documents by every padding up to a few windows moves each token across
// every window boundary and the text's end across every position of the last window; the
// parse must not change apart from the offsets.
TEST(ParserTest, TokensAtEveryPositionOfTheScanWindowParseAlike) {
  // At 150 bytes the name is longer than two 64-byte windows, so wherever it starts it reaches
  // into at least three of them.
  const std::string long_name(150, 'n');
  // The texts mix what a window boundary could cut in two: long names, block strings with a line
  // break, escapes, comments, `\r\n`, a byte order mark, long numbers and the three dots of a
  // spread.
  const std::vector<std::string> valid = {
      "{a}",
      "query Q($v: [Int!]! = [1, 2], $s: String = \"x\") { f(a: $v, s: $s) @skip(if: false) }",
      "{ " + long_name + " alias_" + long_name +
          ": b(c: 1.5e3, d: \"\"\"blk\n  x\"\"\", e: [A, "
          "B], f: {g: null, h: true}) ... on T { x } ...F }\nfragment F on T { y }",
      "# a comment\n{ a, b,, c # trailing\n d(x: -0) \r\n e }",
      "\xEF\xBB\xBF{ a(s: \"\\u{1F600} \\n \\\"\") }",
      "mutation { m1: clock(x: 12345678901234567890, y: \"s\") { ok } m2: clock { ok } }",
      "{ a0123456789012345678901234567890123456789012345678901234567890123456789 { b_ { c } } }",
  };
  // Each unit consists of characters that GraphQL ignores between tokens, so none of them may
  // change the tree. The last is three bytes long and moves the text in larger steps.
  const std::vector<std::string> paddings = {" ", "\n", ",", "\t", "\n  "};
  for (const std::string& text : valid) {
    auto reference = MustParse(text);
    ASSERT_TRUE(reference) << text;
    const std::string expected = OutlineOf(*reference, 0);
    for (const std::string& unit : paddings) {
      std::string padding;
      // Starts with no padding at all and grows by one unit each round. With one-byte units the
      // text is shifted by 0 to 139 bytes, which passes every position within a 64-byte window at
      // least twice.
      while (padding.size() < 140) {
        auto doc = MustParse(padding + text);
        ASSERT_TRUE(doc) << padding.size() << " bytes of padding before " << text;
        // The padding size is the base, so a correct parse gives exactly the outline of the
        // unpadded text.
        EXPECT_EQ(OutlineOf(*doc, static_cast<uint32_t>(padding.size())), expected)
            << padding.size() << " bytes of padding before " << text;
        padding += unit;
      }
    }
  }
  // Some of these fail while a token is being read, such as `1.`, an open string or `..`, and
  // others because a valid token is in the wrong place, such as the extra `}`. Both sorts must be
  // unaffected by position.
  const std::vector<std::string> invalid = {
      "{ a(x: 1.) }", "{ a ",     "{ a(x: \"open) }",        "{ a } }",
      "{ a@ }",       "{ \x01 }", "{ " + long_name + " é }", "{ a(x: ..) }",
      "{ a .. }",
  };
  for (const std::string& text : invalid) {
    auto reference = Parse(std::string(text));
    ASSERT_FALSE(reference.has_value()) << text;
    for (size_t pad = 0; pad < 140; ++pad) {
      auto doc = Parse(std::string(pad, ' ') + text);
      ASSERT_FALSE(doc.has_value()) << pad << " spaces before " << text;
      EXPECT_EQ(doc.error().message, reference.error().message) << pad << " spaces before " << text;
      // The byte offset must move by exactly the number of spaces added, while the message stays
      // the same.
      EXPECT_EQ(doc.error().offset, reference.error().offset + pad)
          << pad << " spaces before " << text;
    }
  }
}

TEST(ParserTest, EmptyDocumentOnlyWhenAllowed) {
  ParseOptions options;
  options.allow_empty_document = true;
  // White space, a comment and a comma are all ignored, so this text has no tokens and counts as
  // empty. The last check uses default options, under which an empty document is an error.
  auto doc = Parse(" \n# nothing\n,", "empty.graphql", options);
  ASSERT_TRUE(doc.has_value());
  EXPECT_TRUE((*doc)->definitions().empty());
  EXPECT_FALSE(Parse("").has_value());
}

TEST(ParserTest, SourceNameTravelsWithErrors) {
  auto doc = Parse("type A {\n  a: \n}", "../graphqls/x.graphqls");
  ASSERT_FALSE(doc.has_value());
  EXPECT_EQ(doc.error().source_name, "../graphqls/x.graphqls");
  EXPECT_EQ(doc.error().locations, std::vector<SourceLocation>{(SourceLocation{3, 1})});
  EXPECT_EQ(doc.error().offset, 15u);
}

// Wraps `core` in `depth` pairs of brackets: depth 2 around `1` gives `[[1]]`.
std::string Nested(char open, char close, int depth, std::string_view core) {
  return std::string(depth, open) + std::string(core) + std::string(depth, close);
}

TEST(ParserTest, NestingLimit) {
  // Selection sets: `{a{a{...}}}` with n levels.
  auto selections = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "{a";
    return s + std::string(n, '}');
  };
  EXPECT_TRUE(Parse(selections(256)).has_value());
  auto deep = Parse(selections(257));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message,
            "Syntax Error: Document nesting exceeds 256 levels. Parsing aborted.");
  // Each level is the two bytes `{a`, so 256 accepted levels fill bytes 0 to 511. The error points
  // at the brace that opens level 257.
  EXPECT_EQ(deep.error().offset, 2u * 256);

  // Lists and objects inside one selection set share the budget.
  EXPECT_TRUE(Parse("{f(a: " + Nested('[', ']', 255, "1") + ")}").has_value());
  EXPECT_FALSE(Parse("{f(a: " + Nested('[', ']', 256, "1") + ")}").has_value());
  std::string objects;
  for (int i = 0; i < 300; ++i) objects += "{a: ";
  objects += "1" + std::string(300, '}');
  EXPECT_FALSE(Parse("{f(a: " + objects + ")}").has_value());
  // Types in variable definitions stand outside any selection set and can use all 256 levels. The
  // `{f}` after them still parses, so levels are given back as brackets close: the limit is on
  // depth, not on the total number of brackets.
  EXPECT_TRUE(Parse("query($a: " + Nested('[', ']', 256, "Int") + ") {f}").has_value());
  EXPECT_FALSE(Parse("query($a: " + Nested('[', ']', 257, "Int") + ") {f}").has_value());

  // Far past the limit fails just the same, without exhausting the stack.
  EXPECT_FALSE(Parse(Nested('[', ']', 1000000, "")).has_value());
  // The brackets stand where a value is expected, so here it is the depth limit that stops the
  // descent.
  EXPECT_FALSE(Parse("{f(a: " + Nested('[', ']', 1000000, "") + ")}").has_value());

  ParseOptions tight;
  // With a limit of 2, the two nested selection sets of `{a{b}}` just fit and a third is refused.
  tight.max_depth = 2;
  EXPECT_TRUE(Parse("{a{b}}", "q", tight).has_value());
  EXPECT_FALSE(Parse("{a{b{c}}}", "q", tight).has_value());
}

TEST(ParserTest, TokenLimit) {
  ParseOptions options;
  options.max_tokens = 5;
  // `{ a b c }` is five tokens; comments and <EOF> do not count.
  EXPECT_TRUE(Parse("{ a b c } # x y z", "q", options).has_value());
  auto over = Parse("{ a b c d }", "q", options);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message,
            "Syntax Error: Document contains more than 5 tokens. Parsing aborted.");
  // The sixth token, the closing brace at column 11, is the first one over the limit, and the
  // error points at it.
  EXPECT_EQ(over.error().locations, std::vector<SourceLocation>{(SourceLocation{1, 11})});

  std::string big = "{";
  // Two braces and 100001 names make 100003 tokens, just over the default limit that applies when
  // no options are given.
  for (int i = 0; i < 100001; ++i) big += " a";
  big += "}";
  auto huge = Parse(big);
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error().message,
            "Syntax Error: Document contains more than 100000 tokens. Parsing aborted.");
}

TEST(ParserTest, IntrospectionQueryParsesWellWithinLimits) {
  std::string text = ReadTestdata("introspection.graphql");
  // Catches a missing or unreadable file here, where the cause is plain, instead of as a puzzling
  // syntax error from an empty document.
  ASSERT_FALSE(text.empty());
  auto doc = MustParse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->operations().size(), 1u);
  EXPECT_EQ(doc->operations()[0]->name.value, "IntrospectionQuery");
  EXPECT_EQ(doc->fragments().size(), 3u);
  EXPECT_NE(doc->FindFragment("TypeRef"), nullptr);
  EXPECT_LT(doc->token_count(), 1000u);
}

// Enough fragments to try lookup beyond a handful of names. Names such as `F1` and `F10` share a
// prefix, so only an exact match finds the right node, and `F20`, one past the last, must give
// null.
TEST(ParserTest, ManyFragmentsAreFoundByName) {
  std::string text = "{ ...F0 }";
  for (int i = 0; i < 20; ++i) text += " fragment F" + std::to_string(i) + " on Q { a }";
  auto doc = MustParse(text);
  ASSERT_TRUE(doc);
  for (int i = 0; i < 20; ++i) {
    const FragmentDefinition* f = doc->FindFragment("F" + std::to_string(i));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f, doc->fragments()[i]);
  }
  EXPECT_EQ(doc->FindFragment("F20"), nullptr);
}

TEST(ParserTest, DocumentOutlivesTheCallerAndIsSharedAcrossThreads) {
  DocumentPtr doc;
  {
    // The text dies at the end of this block, so the document must not refer to it afterwards. The
    // escape matters too: the decoded value differs from the source bytes, so it cannot be a plain
    // slice of them and needs storage that lives as long as the document.
    std::string text = R"({ a(s: "esc\u00e9") })";
    doc = MustParse(text);
  }
  ASSERT_TRUE(doc);
  std::vector<std::thread> threads;
  // The threads only read the document. The counter is the one thing they write, so it is atomic.
  std::atomic<int> ok{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      const Field* f = As<Field>(doc->operations()[0]->selection_set->selections[0]);
      if (As<StringValue>(f->arguments[0].value)->value == "esc\xC3\xA9") ++ok;
    });
  }
  // Joining comes before the count is read, and before `doc` and `ok`, which the threads capture
  // by reference, go out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 4);
}

}  // namespace
}  // namespace graphql
