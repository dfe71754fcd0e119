// The helpers other tests take their expected values from: base64, JWT signing and digests
// against the published example values; the text helpers on the cases where a careless
// version goes wrong (overlaps, replacements that contain what they replace, white space
// at the ends); the log's entries; standard error redirected and put back; PATH lookup;
// the TCP table; whole files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/codec.h"
#include "tests/support/ports.h"
#include "tests/support/proc_status.h"
#include "tests/support/stderr_log.h"
#include "tests/support/temp_dir.h"
#include "tests/support/texts.h"

namespace att::e2e {
namespace {

// The test vectors of the base64 standard (RFC 4648, section 10), and the two bytes that
// tell the alphabets apart.
TEST(CodecTest, Base64MatchesTheStandardsVectorsInBothAlphabets) {
  struct Case {
    std::string bytes, standard, url;
  };
  // The bytes fb ff split into the six-bit values 62, 63 and 60; 62 and 63 are where the alphabets
  // differ, hence "+/8" and "-_8". The last row gives its length because a plain literal would
  // stop at the zero byte.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {std::string("\0\x01", 2), "AAE=", "AAE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(Base64(c.bytes), c.standard);
    EXPECT_EQ(Base64Url(c.bytes), c.url);
    EXPECT_EQ(Base64UrlDecode(c.url), c.bytes);
    // Fills the text up to a multiple of four: "Zg" gets two signs and "Zm8" one. The outer % 4
    // makes "Zm9v" get (4 - 0) % 4 = 0 instead of four.
    std::string padded = c.url + std::string((4 - c.url.size() % 4) % 4, '=');
    EXPECT_EQ(Base64UrlDecode(padded), c.bytes);
  }
  // One character outside the alphabet empties the whole result; the bytes decoded before it are
  // not returned.
  EXPECT_EQ(Base64UrlDecode("Zm9*"), "");
}

// The HS256 example of the JWS standard (RFC 7515, appendix A.1), byte for byte.
TEST(CodecTest, SignJwtGivesTheExampleTokenOfTheJwsStandard) {
  const std::string key = Base64UrlDecode(
      "AyM1SysPpbyDfgZld3umj1qzKObwVMkoqQ-EstJQLr_T-1qS0gZH75aKtMN3Yj0iPS4hcgUuTwjAzZr1Z9CAow");
  // Stops here on a decoding fault, which would otherwise show only as a wrong signature below.
  ASSERT_EQ(key.size(), 64u);
  EXPECT_EQ(
      SignJwt("{\"typ\":\"JWT\",\r\n \"alg\":\"HS256\"}",
              "{\"iss\":\"joe\",\r\n \"exp\":1300819380,\r\n \"http://example.com/is_root\":true}",
              key),
      "eyJ0eXAiOiJKV1QiLA0KICJhbGciOiJIUzI1NiJ9."
      "eyJpc3MiOiJqb2UiLA0KICJleHAiOjEzMDA4MTkzODAsDQogImh0dHA6Ly9leGFtcGxlLmNvbS9pc19yb290Ijp0"
      "cnVlfQ.dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

TEST(CodecTest, DigestsOfKnownTexts) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The part after "sha384-" is the raw 48-byte digest in standard base64, which makes 64
  // characters and no padding.
  EXPECT_EQ(Sri384(""), "sha384-OLBgp1GsljhM2TJ+sbHjaiH9txEUvgdDTAzHv2P24donTt6/529l+9Ua0vFImLlb");
}

TEST(TextsTest, StatementsCompareByTheirWords) {
  struct Case {
    std::string text, collapsed;
  };
  // Runs of white space, including \v and \f, become one blank, and those at either end disappear.
  const Case cases[] = {
      {"", ""},
      {" \n\t ", ""},
      {"SELECT 1", "SELECT 1"},
      {"\n  SELECT a,\n\t\tb\r\n  FROM t  \n", "SELECT a, b FROM t"},
      {"a\v\fb", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Collapse(c.text), c.collapsed) << c.text;
  // Only the "?" goes, so the blanks on both sides of it stay and stand together.
  EXPECT_EQ(WithoutPlaceholders("a = ? AND b IN (?, ?)"), "a =  AND b IN (, )");
  // Placeholders have to go before the white space is collapsed: "a = ? AND" first becomes "a =
  // AND" and then "a = AND". In the other order the double blank would remain.
  EXPECT_EQ(Logged("\n  SELECT x FROM t\n  WHERE a = ? AND b = ?\n"),
            "SELECT x FROM t WHERE a = AND b =");
  // Unlike Logged, this form keeps the "?".
  EXPECT_EQ(Executing("\n  SELECT x\n  FROM t WHERE a = ?"),
            "Executing query: SELECT x FROM t WHERE a = ?");
}

TEST(TextsTest, CountingReplacingRepeatingAndQuoting) {
  EXPECT_EQ(CountOf("aaaa", "aa"), 2u);  // occurrences that do not overlap
  EXPECT_EQ(CountOf("abcabc", "c"), 2u);
  EXPECT_EQ(CountOf("abc", "abcd"), 0u);
  // An empty search text counts as 0; it would otherwise match everywhere without moving on.
  EXPECT_EQ(CountOf("abc", ""), 0u);
  // A replacement that holds what it replaces is not replaced again.
  EXPECT_EQ(ReplaceAll("a-a", "a", "aa"), "aa-aa");
  EXPECT_EQ(ReplaceAll("{db}{db}x", "{db}", ""), "x");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(Repeat("ab", 3), "ababab");
  EXPECT_EQ(Repeat("ab", 0), "");
  // Inside single quotes the shell expands nothing, so $HOME stays as it is. A quote cannot be
  // escaped there, so the text closes the quotes, adds \' and opens them again.
  EXPECT_EQ(ShellQuote("it's a $HOME"), "'it'\\''s a $HOME'");
  // Without the quotes an empty argument would vanish from the command line.
  EXPECT_EQ(ShellQuote(""), "''");
}

TEST(StderrLogTest, EntriesStartAtThePrefixAndKeepTheirContinuationLines) {
  EXPECT_TRUE(HasLogPrefix("2024/03/05 07:08:09 text"));
  EXPECT_TRUE(HasLogPrefix("2024/03/05 07:08:09 "));
  // Each sample misses the prefix in its own way: no final blank, other separators in the date, a
  // letter for a digit, "T" for the blank, a shift by one, and no text at all.
  for (const char* line : {"2024/03/05 07:08:09", "2024-03-05 07:08:09 x", "2024/03/05 07:08:0x x",
                           "2024/03/05T07:08:09 x", " 2024/03/05 07:08:09 x", ""}) {
    EXPECT_FALSE(HasLogPrefix(line)) << line;
  }
  // The line with "0x" in its seconds only looks like an entry, so it has to join "two". The last
  // line has no newline and must still count.
  const std::string text =
      "stray first line\n"
      "2024/03/05 07:08:09 one\n"
      "2024/03/05 07:08:09 two\n"
      "  continued\n"
      "2024/03/05 07:08:0x not a prefix\n"
      "2024/03/05 07:08:10 three";
  EXPECT_EQ(LogEntries(text), (std::vector<std::string>{
                                  "stray first line", "one",
                                  "two\n  continued\n2024/03/05 07:08:0x not a prefix", "three"}));
  EXPECT_TRUE(LogEntries("").empty());
}

TEST(StderrLogTest, RedirectionsSeeRawWritesAndPutBackWhatWasThere) {
  // Exists to show what the inner object puts back: "after" must reach this file, while "raw" and
  // "stdio" must not.
  StderrToFile outer;
  {
    StderrToFile inner;
    ASSERT_EQ(::write(STDERR_FILENO, "raw\n", 4), 4);
    // Standard error is unbuffered, so this text is in the file without a flush and follows the
    // raw write in order.
    std::fputs("stdio\n", stderr);
    EXPECT_EQ(inner.Text(), "raw\nstdio\n");
  }
  ASSERT_EQ(::write(STDERR_FILENO, "after\n", 6), 6);
  EXPECT_EQ(outer.Text(), "after\n");
}

// Sets PATH for the life of the object.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // Copies the value, because the setenv below may invalidate the pointer that getenv returned.
    if (const char* v = std::getenv("PATH")) saved_ = v;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (saved_) {
      ::setenv("PATH", saved_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // Empty when PATH was not set at all, so that the destructor removes the variable instead of
  // leaving it as "".
  std::optional<std::string> saved_;
};

TEST(ChildProcessTest, FindOnPathTakesTheFirstExecutableAndSkipsEmptyEntries) {
  TempDir dir("att-path");
  const std::string plain = dir.Write("plain/tool", "not executable");
  const std::string first = dir.Write("first/tool", "#!/bin/sh\n");
  const std::string second = dir.Write("second/tool", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(first.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(second.c_str(), 0755), 0);
  const std::string p = dir.path();
  {
    // The leading, doubled and trailing colons make empty entries, which a shell would read as the
    // current directory. The file in plain comes first but has no execute permission, so the one
    // in first wins over the one in second.
    ScopedPath path(":" + p + "/plain::" + p + "/first:" + p + "/second:");
    EXPECT_EQ(FindOnPath("tool"), first);
    EXPECT_EQ(FindOnPath("missing"), "");
  }
  {
    // The only match lacks execute permission, which must give the same answer as no match.
    ScopedPath path(p + "/plain");
    EXPECT_EQ(FindOnPath("tool"), "");
  }
  {
    ScopedPath path(p + "/second");
    EXPECT_EQ(FindOnPath("tool"), second);
  }
}

// Finds the listener in the table by its port, then proves that the entry belongs to this process
// by looking for its inode among the process's open descriptors.
TEST(ProcStatusTest, TcpSocketsShowsAListenerOfThisProcess) {
  SilentListener listener;
  ASSERT_NE(listener.port(), 0);
  std::vector<std::string> own;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    // For "socket:[12345]", 14 characters long, this skips the first 8 and keeps 14 - 9 = 5, which
    // drops the "]" and leaves the inode "12345".
    if (target.starts_with("socket:[")) own.push_back(target.substr(8, target.size() - 9));
  }
  // Without this flag a table that lacks the port would pass, since the loop would check nothing.
  bool found = false;
  for (const TcpSocket& s : TcpSockets()) {
    if (s.local_port != listener.port()) continue;
    // Linux's hexadecimal state code for a listening socket.
    EXPECT_EQ(s.state, "0A");
    EXPECT_NE(std::find(own.begin(), own.end(), s.inode), own.end()) << s.inode;
    found = true;
  }
  EXPECT_TRUE(found) << "no socket on port " << listener.port();
}

TEST(TempDirTest, WholeFilesAreWrittenWithTheirFoldersAndReadBack) {
  TempDir dir("att-files");
  const std::string path = dir.path() + "/a/b/c.bin";
  // The zero byte and the "\r\n" would show a text cut at its terminator or changed line ends; the
  // length 5 keeps the literal whole.
  const std::string bytes("x\0y\r\n", 5);
  WriteFileText(path, bytes);
  EXPECT_EQ(ReadFileText(path), bytes);
  WriteFileText(path, "short");  // replaced, not appended to
  EXPECT_EQ(ReadFileText(path), "short");
  // A missing file reads like an empty one, so a test that cares about the difference has to check
  // for the file itself.
  EXPECT_EQ(ReadFileText(dir.path() + "/missing"), "");
  EXPECT_EQ(dir.Write("d/e.txt", "e"), dir.path() + "/d/e.txt");
  EXPECT_EQ(ReadFileText(dir.path() + "/d/e.txt"), "e");
}

}  // namespace
}  // namespace att::e2e
