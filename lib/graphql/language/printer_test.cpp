/*
 * Checks printed GraphQL text against exact expected strings. Values and types are obtained by
 * parsing small queries, so these tests depend on the parser as well, while block string layout is
 * tested directly on plain text.
 */
#include "lib/graphql/language/printer.h"

#include <gtest/gtest.h>

#include "lib/graphql/language/parser.h"

namespace graphql {
namespace {

// Digs out the first argument of the first field of the first operation, without checking that
// they exist. The reference points into the document, so `doc` must outlive it.
const ast::Value& ArgumentValue(const ast::DocumentPtr& doc) {
  const auto* field = ast::As<ast::Field>(doc->operations()[0]->selection_set->selections[0]);
  return *field->arguments[0].value;
}

// Both views refer to string literals, which live for the whole run.
struct RoundTrip {
  std::string_view written;
  std::string_view printed;
};

class PrinterValueTest : public testing::TestWithParam<RoundTrip> {};

TEST_P(PrinterValueTest, PrintsAndReparsesToTheSame) {
  const RoundTrip& c = GetParam();
  auto doc = Parse("{ f(a: " + std::string(c.written) + ") }");
  // Stops the test here, since the next line dereferences `doc`.
  ASSERT_TRUE(doc.has_value()) << c.written;
  std::string printed = PrintValue(ArgumentValue(*doc));
  EXPECT_EQ(printed, c.printed);
  // Printing is a fixed point: the printed text parses to a value that prints the same.
  auto again = Parse("{ f(a: " + printed + ") }");
  ASSERT_TRUE(again.has_value()) << printed;
  EXPECT_EQ(PrintValue(ArgumentValue(*again)), printed);
}

// Covers spacing being normalised, empty containers, every escape form, and block strings. In the
// `two`/`lines` case the parser removes the two-space indent, so the printed text has none.
INSTANTIATE_TEST_SUITE_P(
    Values, PrinterValueTest,
    testing::Values(RoundTrip{"\"No longer supported\"", "\"No longer supported\""},
                    RoundTrip{"[1,2]", "[1, 2]"}, RoundTrip{"{a:1}", "{a: 1}"},
                    RoundTrip{"{ a: [ {b: null} , E ], c: $v }", "{a: [{b: null}, E], c: $v}"},
                    RoundTrip{"[]", "[]"}, RoundTrip{"{}", "{}"}, RoundTrip{"-1.5e10", "-1.5e10"},
                    RoundTrip{"true", "true"},
                    RoundTrip{R"("q\"b\\s/\u0001\u007f\u0085é😀\t\n\r\b\f")",
                              "\"q\\\"b\\\\s/\\u0001\\u007F\\u0085é😀\\t\\n\\r\\b\\f\""},
                    RoundTrip{"\"\"\"block\"\"\"", "\"\"\"block\"\"\""},
                    RoundTrip{"\"\"\"\n  two\n  lines\n\"\"\"", "\"\"\"\ntwo\nlines\n\"\"\""},
                    RoundTrip{"\"\"\"has \\\"\"\" quotes\"\"\"",
                              "\"\"\"has \\\"\"\" quotes\"\"\""}));

// Block strings sit inside a list and an object to show that the quoted form reaches nested
// values. The indent before `y` is gone because parsing strips it.
TEST(PrinterTest, LiteralFormWritesBlockStringsAsQuotedStrings) {
  auto doc = Parse("{ f(a: [\"\"\"x\n  y\"\"\", {k: \"\"\"z\"\"\"}]) }");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(PrintValueAsLiteral(ArgumentValue(*doc)), R"(["x\ny", {k: "z"}])");
}

// The wrappers appear in different nestings, so a misplaced `!` or bracket would show.
TEST(PrinterTest, TypeReferences) {
  auto doc = Parse("query($a: Int, $b: [String!]!, $c: [[ID]!]) { f }");
  ASSERT_TRUE(doc.has_value());
  auto defs = (*doc)->operations()[0]->variable_definitions;
  EXPECT_EQ(PrintType(*defs[0].type), "Int");
  EXPECT_EQ(PrintType(*defs[1].type), "[String!]!");
  EXPECT_EQ(PrintType(*defs[2].type), "[[ID]!]");
}

// One case per layout rule: short text stays inline, several lines get their own, a leading space
// keeps the opening line, a final quote forces a closing newline, and 71 characters exceed the
// limit of 70.
TEST(PrinterTest, BlockStringLayout) {
  EXPECT_EQ(PrintBlockString("short"), "\"\"\"short\"\"\"");
  EXPECT_EQ(PrintBlockString("two\nlines"), "\"\"\"\ntwo\nlines\n\"\"\"");
  EXPECT_EQ(PrintBlockString(" indented"), "\"\"\" indented\"\"\"");
  EXPECT_EQ(PrintBlockString("ends with \""), "\"\"\"\nends with \"\n\"\"\"");
  EXPECT_EQ(PrintBlockString("a\n  b"), "\"\"\"\na\n  b\n\"\"\"");
  EXPECT_EQ(PrintBlockString(std::string(71, 'x')), "\"\"\"\n" + std::string(71, 'x') + "\n\"\"\"");
}

}  // namespace
}  // namespace graphql
