#include "lib/graphql/text/pem.h"

#include <gtest/gtest.h>

namespace att::text {
namespace {

// "hello world" in base64, split over two lines.
constexpr char kBody[] = "aGVsbG8g\nd29ybGQ=\n";

std::string Armour(std::string_view type, std::string_view body) {
  return "-----BEGIN " + std::string(type) + "-----\n" + std::string(body) + "-----END " +
         std::string(type) + "-----\n";
}

TEST(PemDecode, FindsTheFirstWellFormedBlock) {
  struct Case {
    std::string name;
    std::string input;
    std::optional<std::string> type;  // absent: no block found
    std::string bytes;
  };
  const Case cases[] = {
      {"plain", Armour("RSA PRIVATE KEY", kBody), "RSA PRIVATE KEY", "hello world"},
      {"text before", "key for prod\n\n" + Armour("RSA PRIVATE KEY", kBody), "RSA PRIVATE KEY",
       "hello world"},
      {"first of two", Armour("PUBLIC KEY", kBody) + Armour("RSA PRIVATE KEY", kBody), "PUBLIC KEY",
       "hello world"},
      {"crlf",
       "-----BEGIN EC PRIVATE KEY-----\r\naGVsbG8gd29ybGQ=\r\n-----END EC PRIVATE "
       "KEY-----\r\n",
       "EC PRIVATE KEY", "hello world"},
      {"blanks and tabs in body", Armour("X", "aGVs bG8g\td29y bGQ=\n"), "X", "hello world"},
      {"trailing blanks after END",
       "-----BEGIN X-----\n" + std::string(kBody) + "-----END X----- \t\n", "X", "hello world"},
      {"empty body", "-----BEGIN X-----\n-----END X-----", "X", ""},
      {"headers",
       "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES\n\n" +
           std::string(kBody) + "-----END RSA PRIVATE KEY-----\n",
       "RSA PRIVATE KEY", "hello world"},
      // Broken candidates are skipped in favour of a later good one.
      {"bad base64 then good", Armour("A", "!!!!\n") + Armour("B", kBody), "B", "hello world"},
      {"END of another type then good",
       "-----BEGIN A-----\naGk=\n-----END Z-----\n" + Armour("B", kBody), "B", "hello world"},
      {"junk after END then good",
       "-----BEGIN A-----\naGk=\n-----END A----- x\n" + Armour("B", kBody), "B", "hello world"},
      {"type line without dashes then good", "-----BEGIN A\naGk=\n" + Armour("B", kBody), "B",
       "hello world"},
      // Nothing usable.
      {"no armour", "just some text", std::nullopt, ""},
      {"empty", "", std::nullopt, ""},
      {"BEGIN not at a line start", "x-----BEGIN A-----\naGk=\n-----END A-----\n", std::nullopt,
       ""},
      {"no END", "-----BEGIN A-----\naGk=\n", std::nullopt, ""},
      {"only a BEGIN line", "-----BEGIN A-----", std::nullopt, ""},
      {"only headers", "-----BEGIN A-----\nK: v\n", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<PemBlock> block = DecodePem(c.input);
    ASSERT_EQ(block.has_value(), c.type.has_value());
    if (!block) continue;
    EXPECT_EQ(block->type, *c.type);
    EXPECT_EQ(block->bytes, c.bytes);
  }
}

TEST(PemDecode, ReadsHeaders) {
  auto block = DecodePem("-----BEGIN A-----\nProc-Type:  4,ENCRYPTED \n\naGk=\n-----END A-----\n");
  ASSERT_TRUE(block);
  ASSERT_EQ(block->headers.size(), 1u);
  EXPECT_EQ(block->headers[0].first, "Proc-Type");
  EXPECT_EQ(block->headers[0].second, "4,ENCRYPTED");
  EXPECT_EQ(block->bytes, "hi");
}

}  // namespace
}  // namespace att::text
