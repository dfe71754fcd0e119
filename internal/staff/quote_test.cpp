#include "internal/staff/quote.h"

#include <gtest/gtest.h>

namespace att::staff {
namespace {

TEST(Quote, EscapesLikeAQuotedLiteral) {
  const std::pair<std::string, std::string> cases[] = {
      {"RSA PRIVATE KEY", R"("RSA PRIVATE KEY")"},
      {"", R"("")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a\nb\tc\rd\ae\bf\fg\vh", R"("a\nb\tc\rd\ae\bf\fg\vh")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      // Printable non-ASCII stays as UTF-8.
      {"kunci \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"kunci \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Non-printable code points: format characters, separators, private use.
      {"\xc2\xad", R"("\u00ad")"},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      // Bytes outside valid UTF-8, one escape each: stray, overlong, surrogate, cut short.
      {"\xff", R"("\xff")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << want;
}

}  // namespace
}  // namespace att::staff
