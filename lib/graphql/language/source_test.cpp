#include "lib/graphql/language/source.h"

#include <gtest/gtest.h>

namespace graphql {
namespace {

TEST(SourceTest, LinesEndAtEveryTerminatorKind) {
  // "\r\n" is one line end, a lone "\r" and "\n" are one each.
  Source source("a\r\nb\rc\nd\n\re");
  EXPECT_EQ(source.LocationOf(0), (SourceLocation{1, 1}));
  EXPECT_EQ(source.LocationOf(1), (SourceLocation{1, 2}));  // the \r
  EXPECT_EQ(source.LocationOf(2), (SourceLocation{1, 3}));  // the \n of the pair
  EXPECT_EQ(source.LocationOf(3), (SourceLocation{2, 1}));
  EXPECT_EQ(source.LocationOf(5), (SourceLocation{3, 1}));
  EXPECT_EQ(source.LocationOf(7), (SourceLocation{4, 1}));
  EXPECT_EQ(source.LocationOf(9), (SourceLocation{5, 1}));   // after "\n"
  EXPECT_EQ(source.LocationOf(10), (SourceLocation{6, 1}));  // after the lone "\r"
  EXPECT_EQ(source.LocationOf(11), (SourceLocation{6, 2}));  // end of text
}

TEST(SourceTest, ColumnsCountUtf16CodeUnits) {
  // é is 2 bytes and one unit; 😀 is 4 bytes and two units (a surrogate pair), as the
  // reference implementation counts in its UTF-16 strings.
  Source source("\xC3\xA9x\xF0\x9F\x98\x80y");
  EXPECT_EQ(source.LocationOf(2).column, 2u);  // x
  EXPECT_EQ(source.LocationOf(3).column, 3u);  // 😀
  EXPECT_EQ(source.LocationOf(7).column, 5u);  // y
}

TEST(SourceTest, LineTableAgreesWithDirectCount) {
  const std::string text = "q {\r\n  \xE2\x82\xAC a\r\n\r b\n\n\xF0\x9F\x98\x80 c }";
  Source source(text, "doc");
  EXPECT_EQ(source.name(), "doc");
  for (uint32_t i = 0; i <= text.size(); ++i) {
    EXPECT_EQ(source.LocationOf(i), LocationInText(text, i)) << "offset " << i;
  }
}

TEST(SourceTest, OffsetsPastTheEndClampToTheEnd) {
  Source source("ab\nc");
  EXPECT_EQ(source.LocationOf(100), (SourceLocation{2, 2}));
  EXPECT_EQ(Source("").LocationOf(0), (SourceLocation{1, 1}));
}

}  // namespace
}  // namespace graphql
