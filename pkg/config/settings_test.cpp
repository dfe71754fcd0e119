// Reading values: YAML scalar resolution, the two conversions, case and environment.
#include "pkg/config/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg/config/config.h"

namespace att::config {
namespace {

// GetInt saturates at these two ends for YAML numbers beyond 64 bits.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Sets (or, with nullopt, unsets) one variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the variable changes, since setenv or unsetenv may invalidate
    // the pointer getenv returned.
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was unset before is unset again rather than left empty, so the two states stay
  // distinct.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// One YAML spelling with the results expected from Get and GetInt.
struct ScalarCase {
  const char* yaml;  // the value as written after "key: "
  const char* get;
  int64_t get_int;
};

class ScalarTest : public testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarTest, GetAndGetInt) {
  const ScalarCase& c = GetParam();
  // A variable named KEY would override the document's "key", so it is removed while the case
  // runs.
  ScopedEnv no_env("KEY", std::nullopt);
  // The value is pasted in after "key: ", so a row that starts with a line break becomes a nested
  // block on the following lines.
  SetForTesting(std::string("key: ") + c.yaml + "\n");
  EXPECT_EQ(Data.Get("key"), c.get) << c.yaml;
  EXPECT_EQ(Data.GetInt("key"), c.get_int) << c.yaml;
}

// Both readings are listed because they follow different rules. Plain 1e3 is a float and gives
// "1000" / 1000, while quoted "1e3" is text, and IntFromText, which knows no exponent, reads it as
// 0. Likewise plain true counts as 1 and quoted "true" as 0.
INSTANTIATE_TEST_SUITE_P(
    Conversions, ScalarTest,
    testing::Values(
        // integers
        ScalarCase{"3306", "3306", 3306}, ScalarCase{"-7", "-7", -7}, ScalarCase{"+7", "7", 7},
        ScalarCase{"017", "17", 17}, ScalarCase{"0x1F", "31", 31}, ScalarCase{"0o17", "15", 15},
        ScalarCase{"0", "0", 0}, ScalarCase{"9223372036854775807", "9223372036854775807", kMax},
        ScalarCase{"-9223372036854775808", "-9223372036854775808", kMin},
        // beyond 64 bits: kept as a float, clamped by GetInt
        ScalarCase{"9223372036854775808", "9223372036854775808", kMax},
        ScalarCase{"0x10000000000000000", "18446744073709551616", kMax},
        // floats: plain decimal, shortest, no exponent, no trailing zeros; GetInt truncates
        ScalarCase{"1.5", "1.5", 1}, ScalarCase{"-1.5", "-1.5", -1},
        ScalarCase{"1e3", "1000", 1000}, ScalarCase{"1.50", "1.5", 1}, ScalarCase{"60.0", "60", 60},
        ScalarCase{"0.1", "0.1", 0}, ScalarCase{"2.5E-3", "0.0025", 0}, ScalarCase{".5", "0.5", 0},
        ScalarCase{"5.", "5", 5}, ScalarCase{"1e-7", "0.0000001", 0},
        ScalarCase{"-1e20", "-100000000000000000000", kMin}, ScalarCase{".inf", "+Inf", kMax},
        ScalarCase{"-.Inf", "-Inf", kMin}, ScalarCase{".NaN", "NaN", 0},
        // a float too large for a double stays text
        ScalarCase{"1e400", "1e400", 0},
        // booleans of the core schema only
        ScalarCase{"true", "true", 1}, ScalarCase{"True", "true", 1},
        ScalarCase{"FALSE", "false", 0}, ScalarCase{"yes", "yes", 0}, ScalarCase{"on", "on", 0},
        // null
        ScalarCase{"", "", 0}, ScalarCase{"~", "", 0}, ScalarCase{"null", "", 0},
        ScalarCase{"NULL", "", 0},
        // quoted and block scalars are always text, read by GetInt like environment text
        ScalarCase{"'3306'", "3306", 3306}, ScalarCase{"\"true\"", "true", 0},
        ScalarCase{"\"null\"", "null", 0}, ScalarCase{"\"60.0\"", "60.0", 60},
        ScalarCase{"\"60.\"", "60.", 0}, ScalarCase{"\"1e3\"", "1e3", 0},
        ScalarCase{"\" 60\"", " 60", 0}, ScalarCase{"|\n  line\n", "line\n", 0},
        // explicit core tags
        ScalarCase{"!!str 12", "12", 12}, ScalarCase{"!!float 3", "3", 3},
        ScalarCase{"!!int \"12\"", "12", 12}, ScalarCase{"!!null ~", "", 0},
        // plain text
        ScalarCase{"abc", "abc", 0}, ScalarCase{"1.2.3", "1.2.3", 0}, ScalarCase{"0x", "0x", 0},
        ScalarCase{"12:30", "12:30", 0}, ScalarCase{"/srv/photos/", "/srv/photos/", 0},
        // nested values name no setting
        ScalarCase{"[1, 2]", "", 0}, ScalarCase{"{a: 1}", "", 0}, ScalarCase{"\n  a: 1\n", "", 0}));

// The suffix rows come in close pairs: "0.0" is cut to "0", while ".0" is cut to nothing and fails
// for lack of digits. One past either end of the range gives 0 here, not the limit.
TEST(IntFromTextTest, ReadsWholeNumbersOnly) {
  struct Case {
    const char* text;
    int64_t want;
  };
  for (const Case& c : {Case{"60", 60},
                        Case{"60.0", 60},
                        Case{"60.000", 60},
                        Case{"60.", 0},
                        Case{"60.5", 0},
                        Case{"60.0.0", 0},
                        Case{".0", 0},
                        Case{"0.0", 0},
                        Case{"-7", -7},
                        Case{"+7", 7},
                        Case{"-7.0", -7},
                        Case{"010", 10},
                        Case{"0x10", 0},
                        Case{"abc", 0},
                        Case{"", 0},
                        Case{"-", 0},
                        Case{"+", 0},
                        Case{"+-1", 0},
                        Case{"--1", 0},
                        Case{" 5", 0},
                        Case{"5 ", 0},
                        Case{"1_000", 0},
                        Case{"9223372036854775807", kMax},
                        Case{"-9223372036854775808", kMin},
                        Case{"9223372036854775808", 0},
                        Case{"99999999999999999999", 0}}) {
    // The quotes in the message make the leading and trailing spaces of " 5" and "5 " visible.
    EXPECT_EQ(internal::IntFromText(c.text), c.want) << '"' << c.text << '"';
  }
}

// The variable's name is the whole key in upper case, so DBhost is looked up as DBHOST. Each block
// restores its variable before the next one starts.
TEST(EnvironmentTest, OverridesTheFileByUpperCasedKey) {
  SetForTesting("tokenExpiration: 60\nDBhost: db.internal\n");
  {
    ScopedEnv env("TOKENEXPIRATION", "5");
    EXPECT_EQ(Data.GetInt("tokenExpiration"), 5);
    EXPECT_EQ(Data.Get("tokenExpiration"), "5");
    EXPECT_EQ(Data.GetInt("TokenExpiration"), 5);  // lookups ignore case
  }
  {
    ScopedEnv env("DBHOST", "10.0.0.7");
    EXPECT_EQ(Data.Get("DBhost"), "10.0.0.7");
  }
  {
    ScopedEnv env("TOKENEXPIRATION", "");  // empty falls through to the file
    EXPECT_EQ(Data.GetInt("tokenExpiration"), 60);
    EXPECT_EQ(Data.Get("tokenExpiration"), "60");
  }
  {
    ScopedEnv env("tokenExpiration", "7");  // only the upper-cased name counts
    // Unset as well, so that the 60 below can only come from the document and a 7 would mean the
    // mixed-case name was used.
    ScopedEnv upper("TOKENEXPIRATION", std::nullopt);
    EXPECT_EQ(Data.GetInt("tokenExpiration"), 60);
  }
  {
    // A key the document lacks can still get its value from the environment.
    ScopedEnv env("NOTINFILE", "present");
    EXPECT_EQ(Data.Get("notInFile"), "present");
  }
}

// YAML typing does not apply to variables: "true" gives 0 instead of 1, "0x10" gives 0 instead of
// 16, and "1.5" gives 0 instead of 1. Get returns the variable's text unchanged, so "60.0" keeps
// its zero.
TEST(EnvironmentTest, ValuesAreTextForGetInt) {
  SetForTesting("tokenexpiration: 60\n");
  struct Case {
    const char* env;
    int64_t want;
  };
  for (const Case& c : {Case{"abc", 0}, Case{"60.0", 60}, Case{"60.", 0}, Case{"-7", -7},
                        Case{"1.5", 0}, Case{"true", 0}, Case{"0x10", 0}, Case{"010", 10}}) {
    ScopedEnv env("TOKENEXPIRATION", c.env);
    EXPECT_EQ(Data.GetInt("tokenExpiration"), c.want) << c.env;
    EXPECT_EQ(Data.Get("tokenExpiration"), c.env);
  }
}

TEST(EnvironmentTest, IsReadAtEachLookup) {
  SetForTesting("secretkey: from-file\n");
  // Removes any outer value and remembers it; the plain setenv and unsetenv calls below are undone
  // when this object is destroyed.
  ScopedEnv env("SECRETKEY", std::nullopt);
  EXPECT_EQ(Data.Get("secretkey"), "from-file");
  setenv("SECRETKEY", "from-env", 1);
  EXPECT_EQ(Data.Get("secretkey"), "from-env");
  unsetenv("SECRETKEY");
  EXPECT_EQ(Data.Get("secretkey"), "from-file");
}

// Case is ignored on both sides: SecretKey is found as SECRETKEY, and clockinfolder as
// clockInFolder. A missing key reads as "" and 0, just like a null value.
TEST(KeysTest, AreCaseInsensitive) {
  SetForTesting("SecretKey: k1\nDBUSER: app\nclockinfolder: /photos/in/\n");
  EXPECT_EQ(Data.Get("secretkey"), "k1");
  EXPECT_EQ(Data.Get("SECRETKEY"), "k1");
  EXPECT_EQ(Data.Get("DBuser"), "app");
  EXPECT_EQ(Data.Get("clockInFolder"), "/photos/in/");
  EXPECT_EQ(Data.Get("missing"), "");
  EXPECT_EQ(Data.GetInt("missing"), 0);
}

// Both spellings become dbuser, so even a lookup by the first spelling returns the second value.
TEST(KeysTest, LaterSpellingOfTheSameKeyWins) {
  SetForTesting("DBuser: first\ndbuser: second\n");
  EXPECT_EQ(Data.Get("DBuser"), "second");
}

// Upper case in the document and lower case in the lookup, so the match depends on all 200
// characters being folded.
TEST(KeysTest, LongKeysWork) {
  std::string key(200, 'K');
  SetForTesting(key + ": long\n");
  EXPECT_EQ(Data.Get(std::string(200, 'k')), "long");
}

// A document of comments alone loads as null, which Parse accepts, so SetForTesting does not
// throw.
TEST(DocumentTest, EmptyDocumentHasNoValues) {
  SetForTesting("# nothing here\n");
  EXPECT_EQ(Data.Get("secretkey"), "");
}

// The list and the bare text load but are no mapping at the top level. The two tagged rows are
// mappings whose value contradicts its tag: "yes" is not among the accepted booleans.
TEST(DocumentTest, RejectsWhatIsNotASettingsMapping) {
  for (const char* doc : {"- a\n- b\n", "just text\n", "a: [1\n", "a: b: c\n", "a: !!int abc\n",
                          "a: !!bool yes\n", "\tkey: 1\n"}) {
    EXPECT_THROW(SetForTesting(doc), std::invalid_argument) << doc;
  }
}

TEST(DocumentTest, ErrorsSayWhere) {
  auto result = internal::Settings::Parse("ok: 1\nbad: [1\n");
  ASSERT_EQ(result.settings, nullptr);
  // The rest of this message comes from yaml-cpp, so only the prefix is compared.
  EXPECT_TRUE(result.error.starts_with("yaml: line ")) << result.error;
  auto tagged = internal::Settings::Parse("a: 1\nport: !!int eighty\n");
  ASSERT_EQ(tagged.settings, nullptr);
  // Column 7 is where the tag starts, after the six characters of "port: "; the word eighty itself
  // begins at column 13.
  EXPECT_EQ(tagged.error, "yaml: line 2, column 7: cannot read \"eighty\" as int");
}

TEST(DocumentTest, KeepsTheKeysAsSpelledInOrder) {
  auto parsed = internal::Settings::Parse("DBuser: a\nsecretKey: b\ndbuser: c\nnested: {x: 1}\n");
  ASSERT_NE(parsed.settings, nullptr);
  EXPECT_EQ(parsed.settings->spellings(),
            (std::vector<std::string>{"DBuser", "secretKey", "dbuser", "nested"}));
  // DBuser and dbuser share one entry, leaving three for four spellings. The x inside nested
  // counts in neither.
  EXPECT_EQ(parsed.settings->size(), 3u);
}

// "a:" is not blank although its only value is null, because the top level is still a mapping.
TEST(DocumentTest, BlankIsNothingButWhiteSpaceCommentsOrNull) {
  for (const char* doc : {"", " \n\t\n", "# a\n  # b\n", "---\n", "~\n", "null\n"}) {
    auto parsed = internal::Settings::Parse(doc);
    ASSERT_NE(parsed.settings, nullptr) << doc;
    // PrintToString escapes line breaks and tabs, which would otherwise be unreadable in the
    // failure message.
    EXPECT_TRUE(parsed.settings->blank()) << testing::PrintToString(doc);
  }
  for (const char* doc : {"{}\n", "a: 1\n", "a:\n"}) {
    auto parsed = internal::Settings::Parse(doc);
    ASSERT_NE(parsed.settings, nullptr) << doc;
    EXPECT_FALSE(parsed.settings->blank()) << doc;
  }
}

// A reader that was never given a document answers with empty values instead of failing.
TEST(DocumentTest, AReaderWithoutValuesReadsEmpty) {
  ConfigReader empty;
  EXPECT_EQ(empty.Get("secretkey"), "");
  EXPECT_EQ(empty.GetInt("tokenExpiration"), 0);
}

}  // namespace
}  // namespace att::config
