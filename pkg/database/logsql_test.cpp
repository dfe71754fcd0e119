/*
 * Pins down the text FormatSQL builds from a statement and its arguments, and what LogSQL writes
 * to the log. A table of cases covers placeholders, value types and escaping by calling FormatSQL
 * directly; the two tests at the end go through LogSQL and read the entries back from a log
 * capture.
 */
#include <gtest/gtest.h>

#include <optional>

#include "pkg/database/database.h"
#include "pkg/log/log.h"

namespace att::database {
namespace {

struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  std::string name;
  std::string query;
  std::vector<Arg> args;
  std::string want;
};

class FormatSQLTable : public ::testing::TestWithParam<Case> {};

TEST_P(FormatSQLTable, Formats) {
  EXPECT_EQ(FormatSQL(GetParam().query, GetParam().args), GetParam().want);
}

const std::string kTwo = "WHERE a = ? AND b = ?";

// FormatSQL puts one argument after each piece between marks, the last piece included. With "a =
// ?" and 1, 2, 3 the pieces are "a = " and an empty one, so 1 and 2 are written and 3 is dropped:
// "a = 12". In the bad UTF-8 case the literal is split after \xff and \x85 because b and c are hex
// digits and would otherwise join the escape.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatSQLTable,
    ::testing::Values(
        Case{"NoArgsPlaceholdersVanish", "SELECT f(?, ?, ?, ?)", {}, "SELECT f(, , , )"},
        Case{"BlanksAroundVanishedMarksStay", "x ? ? y", {}, "x   y"},
        Case{"TwoTexts",
             kTwo,
             {std::string("x"), std::string("y")},
             "WHERE a = \"x\" AND b = \"y\""},
        Case{"FewerArgsThanMarks", kTwo, {std::string("x")}, "WHERE a = \"x\" AND b = "},
        Case{
            "NullText", kTwo, {std::monostate{}, std::string("y")}, "WHERE a = NULL AND b = \"y\""},
        Case{"NoMarkOneArgAppended", "SELECT 1", {std::string("x")}, "SELECT 1\"x\""},
        Case{"OneExtraAppendedFurtherIgnored",
             "a = ?",
             {int64_t{1}, int64_t{2}, int64_t{3}},
             "a = 12"},
        Case{"EveryMarkCountsEvenInQuotes",
             "SELECT '?' , ?",
             {std::string("a"), std::string("b")},
             "SELECT '\"a\"' , \"b\""},
        Case{"MarksAtBothEnds", "??", {std::string("a")}, "\"a\""},
        Case{"Integers", "? ?", {int64_t{-42}, int64_t{0}}, "-42 0"},
        Case{"Int64Extremes",
             "? ?",
             {int64_t{INT64_MIN}, int64_t{INT64_MAX}},
             "-9223372036854775808 9223372036854775807"},
        Case{"DoublesSixDecimals",
             "? ? ?",
             {1.5, -0.25, 111194.926644558},
             "1.500000 -0.250000 "
             "111194.926645"},
        Case{"Booleans", "? ?", {true, false}, "true false"},
        Case{"EscapesQuotesBackslashesControls",
             "?",
             {std::string("q\"b\\n\n\t\r\a\b\f\v\x01\x1f\x7f")},
             R"("q\"b\\n\n\t\r\a\b\f\v\x01\x1f\x7f")"},
        Case{"KeepsUtf8Letters",
             "?",
             {std::string("Śri Wahyuni — Jl. Merdeka")},
             "\"Śri Wahyuni — Jl. Merdeka\""},
        Case{"EscapesBadUtf8AndC1",
             "?",
             {std::string("a\xff"
                          "b\xc2\x85"
                          "c\xe2\x80\xa8")},
             R"("a\xffb\u0085c\u2028")"},
        Case{"EmptyText", "a = ?", {std::string()}, "a = \"\""},
        Case{"EmptyStatement", "", {}, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(LogSQL, WritesOneEntryAndKeepsLineBreaks) {
  att::log::Capture capture;
  LogSQL("SELECT M_StaffToken\n\tFROM m_staff\n\tWHERE M_StaffEmail = ?", std::string("a@b.c"));
  // Stops the test if the count is wrong, since the next check indexes the first entry.
  ASSERT_EQ(capture.Lines().size(), 1u);
  EXPECT_EQ(capture.Lines()[0],
            "SELECT M_StaffToken\n\tFROM m_staff\n\tWHERE M_StaffEmail = \"a@b.c\"");
}

TEST(LogSQL, TakesMixedCallerTypes) {
  att::log::Capture capture;
  std::optional<std::string> absent;
  std::optional<std::string> present = "t";
  std::optional<int64_t> number = 5;
  std::optional<double> no_double;
  std::optional<bool> flag = true;
  // Nine marks meet nine arguments. Empty optionals print as NULL whatever their type, and the
  // literal must come out as quoted text, not as the boolean a char pointer can convert to.
  LogSQL("? ? ? ? ? ? ? ? ?", absent, present, number, no_double, flag, 7, "lit", 2.0,
         std::string_view("sv"));
  LogSQL("SELECT 1");
  ASSERT_EQ(capture.Lines().size(), 2u);
  EXPECT_EQ(capture.Lines()[0], "NULL \"t\" 5 NULL true 7 \"lit\" 2.000000 \"sv\"");
  EXPECT_EQ(capture.Lines()[1], "SELECT 1");
}

}  // namespace
}  // namespace att::database
