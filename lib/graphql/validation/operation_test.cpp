/*
 * Runs GetOperation over a table of documents and requested names, expecting either the selected
 * operation's name or an exact error text.
 */
#include "lib/graphql/validation/operation.h"

#include <gtest/gtest.h>

#include "lib/graphql/language/parser.h"

namespace graphql::validation {
namespace {

// Yields null when parsing fails, so callers can stop before dereferencing the document.
ast::DocumentPtr Doc(std::string text) {
  ParseOptions options;
  // The table's first row is an empty text, which has to parse for GetOperation to see it.
  options.allow_empty_document = true;
  auto parsed = Parse(std::move(text), "q", options);
  EXPECT_TRUE(parsed.has_value());
  return parsed ? *parsed : nullptr;
}

struct Case {
  const char* document;
  const char* name;
  const char* want;  // the selected operation's name ("" anonymous) or the error text
  bool error;
};

TEST(GetOperation, SelectsOrExplains) {
  const Case cases[] = {
      {"", "", "no operation provided", true},
      {"fragment F on Query { a }", "", "no operation provided", true},
      {"{ a }", "", "", false},
      {"query A { a }", "", "A", false},
      {"query A { a }", "A", "A", false},
      {"query A { a }", "B", "operation B not found", true},
      {"query A { a } query B { b }", "", "operation  not found", true},
      {"query A { a } query B { b }", "B", "B", false},
      {"{ a } query B { b }", "", "", false},  // an empty name matches the anonymous one
      {"query A { a } mutation A { b }", "A", "A", false},
  };
  for (const Case& c : cases) {
    ast::DocumentPtr doc = Doc(c.document);
    ASSERT_NE(doc, nullptr);
    auto got = GetOperation(*doc, c.name);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.document;
      // The whole text is compared: an empty name with two named operations leaves two spaces in
      // "operation  not found".
      EXPECT_EQ(got.error().message, c.want);
      EXPECT_TRUE(got.error().locations.empty());
    } else {
      // The streamed error() is evaluated only when the assertion fails, that is, when an error
      // exists.
      ASSERT_TRUE(got.has_value()) << c.document << ": " << got.error().message;
      EXPECT_EQ((*got)->name.value, c.want);
    }
  }
  // With duplicates the first match is the one selected.
  ast::DocumentPtr doc = Doc("query A { a } mutation A { b }");
  // Both operations are named A, so only the operation type shows which one was picked.
  EXPECT_EQ((*GetOperation(*doc, "A"))->operation, ast::OperationType::kQuery);
}

}  // namespace
}  // namespace graphql::validation
