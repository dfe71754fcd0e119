/*
 * Drives MultipartReader and ParseMediaType with literal bodies and header values, mostly as
 * tables of cases, and checks parts, error texts and limits. ReadAll turns a whole body into a
 * vector of parts and one string, "" meaning that the close delimiter was reached; the tables of
 * good, malformed, truncated and over-limit bodies go through it. Opening a reader and calling it
 * again after its end or an error are checked on the reader itself. The content of a part is a
 * view, so a body has to stay alive until its parts have been compared.
 */
#include "pkg/http/multipart.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace att::http {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

// The parameter leaves out the two dashes that a body puts before the boundary, so this matches
// lines "--XyZ" and the closing "--XyZ--".
constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

// The tables fill this by position, so the order of the fields matters: {"0", "a.txt", "hello",
// "text/plain"}. An empty string stands for a value the part did not send.
struct WantPart {
  std::string name, filename, content, content_type;
};

// Reads every part; returns the error text of the first failure, or "".
std::string ReadAll(std::string_view content_type, std::string_view body,
                    std::vector<MultipartPart>* parts, MultipartLimits limits = {}) {
  auto reader = MultipartReader::Open(content_type, body, limits);
  if (reader.error) return reader.error->message();
  while (true) {
    Result<MultipartPart> p = reader.value->NextPart();
    if (p.error) return p.error->message();
    // Neither error nor value is the normal end. A body that stops early leaves through the error
    // return above instead, so "" cannot stand for a truncated body.
    if (!p.value) return "";
    // Moving the part out keeps its content pointing into `body`, so the caller's buffer must
    // outlive `parts`.
    parts->push_back(std::move(*p.value));
  }
}

// The CRLF before a delimiter belongs to the delimiter, not to the content: "--
// XyZ\r\n\r\n--XyZ--" leaves "-- XyZ\r\n", the first of the two line ends. "--XyZW" at a line
// start stays content because the boundary runs on into another character. The CRLF of the empty
// line after the headers can also open the next delimiter, which gives a part with empty content.
TEST(MultipartReaderTest, WellFormedBodies) {
  struct Case {
    const char* what;
    // A std::string rather than a C string, since the binary case holds a NUL; its literal needs
    // the s suffix, or the body would stop at that byte.
    std::string body;
    std::vector<WantPart> parts;
  } cases[] = {
      {"two fields",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n"
       "--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\ntwo\r\n--XyZ--\r\n",
       {{"a", "", "one", ""}, {"b", "", "two", ""}}},
      {"file part with type",
       "--XyZ\r\nContent-Disposition: form-data; name=\"0\"; filename=\"a.txt\"\r\n"
       "Content-Type: text/plain\r\n\r\nhello\r\n--XyZ--",
       {{"0", "a.txt", "hello", "text/plain"}}},
      {"preamble and epilogue",
       "This is the preamble.\r\n--XyZ not a delimiter\r\n--XyZ\r\n"
       "Content-Disposition: form-data; name=x\r\n\r\nv\r\n--XyZ--\r\nepilogue --XyZ junk",
       {{"x", "", "v", ""}}},
      {"transport padding after delimiters",
       "--XyZ \t\r\nContent-Disposition: form-data; name=x\r\n\r\nv\r\n--XyZ  \r\n"
       "Content-Disposition: form-data; name=y\r\n\r\nw\r\n--XyZ--  ",
       {{"x", "", "v", ""}, {"y", "", "w", ""}}},
      {"content holding CRLF, dashes and a longer boundary",
       "--XyZ\r\nContent-Disposition: form-data; name=x\r\n\r\n"
       "line1\r\n--XyZW\r\n-- XyZ\r\n\r\n--XyZ--",
       {{"x", "", "line1\r\n--XyZW\r\n-- XyZ\r\n", ""}}},
      {"empty content and no headers",
       "--XyZ\r\n\r\n\r\n--XyZ\r\nContent-Disposition: form-data; name=e\r\n\r\n\r\n--XyZ--",
       {{"", "", "", ""}, {"e", "", "", ""}}},
      {"part that ends right after its header section",
       "--XyZ\r\nContent-Disposition: form-data; name=x\r\n\r\n--XyZ--",
       {{"x", "", "", ""}}},
      {"binary content",
       "--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\n\0\xff\r\r\n--XyZ--"s,
       {{"b", "", std::string("\0\xff\r", 3), ""}}},
      {"no parts at all", "--XyZ--\r\n", {}},
      {"header names and parameters in any case",
       "--XyZ\r\ncontent-disposition: Form-Data; NAME=\"n\"; FileName=\"f.jpg\"\r\n"
       "content-type: image/jpeg\r\n\r\nJ\r\n--XyZ--",
       {{"n", "f.jpg", "J", "image/jpeg"}}},
      {"directories stripped from file names",
       "--XyZ\r\nContent-Disposition: form-data; name=f; filename=\"C:\\dir\\a.jpg\"\r\n\r\n"
       "1\r\n--XyZ\r\nContent-Disposition: form-data; name=g; filename=\"../../etc/passwd\"\r\n"
       "\r\n2\r\n--XyZ--",
       {{"f", "a.jpg", "1", ""}, {"g", "passwd", "2", ""}}},
      {"quoted-pair escapes and non-ASCII names",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\\\"b\"; filename=\"caf\xc3\xa9.txt\"\r\n"
       "\r\n1\r\n--XyZ--",
       {{"a\"b", "caf\xc3\xa9.txt", "1", ""}}},
      {"filename* wins over filename",
       "--XyZ\r\nContent-Disposition: form-data; name=f; filename=\"plain.txt\"; "
       "filename*=UTF-8''%E2%82%AC%20rates.txt\r\n\r\n1\r\n--XyZ--",
       {{"f", "\xe2\x82\xac rates.txt", "1", ""}}},
      {"name only for form-data dispositions",
       "--XyZ\r\nContent-Disposition: attachment; name=x; filename=y\r\n\r\n1\r\n--XyZ--",
       {{"", "y", "1", ""}}},
  };
  for (const Case& c : cases) {
    std::vector<MultipartPart> parts;
    EXPECT_EQ(ReadAll(kType, c.body, &parts), "") << c.what;
    // Has to be an ASSERT: the loop below indexes c.parts by the size of `parts`, and would run
    // past its end if the reader returned too many.
    ASSERT_EQ(parts.size(), c.parts.size()) << c.what;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].name, c.parts[i].name) << c.what << " #" << i;
      EXPECT_EQ(parts[i].filename, c.parts[i].filename) << c.what << " #" << i;
      EXPECT_EQ(parts[i].content, c.parts[i].content) << c.what << " #" << i;
      EXPECT_EQ(parts[i].content_type(), c.parts[i].content_type) << c.what << " #" << i;
      // The content is a view into the body, never a copy.
      if (!parts[i].content.empty()) {
        // Empty views are left out because they need not point into the body. For the others, the
        // first byte may not lie before the body, nor the end after it.
        EXPECT_GE(parts[i].content.data(), c.body.data()) << c.what;
        EXPECT_LE(parts[i].content.data() + parts[i].content.size(), c.body.data() + c.body.size())
            << c.what;
      }
    }
  }
}

// Until a first delimiter line turns up the error is "no boundary found"; once one has begun,
// running out of input is "unexpected end of body". So "--XyZ" alone is a cut delimiter, while
// "--XyZ\n" is no delimiter at all, as it lacks the CR. "--XyZjunk" after a value counts as
// content, and the search for a real delimiter then reaches the end.
TEST(MultipartReaderTest, MalformedBodies) {
  const std::string head = "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\n";
  struct Case {
    const char* what;
    std::string body;
    std::string error;
    size_t good_parts;  // parts read before the failure
  } cases[] = {
      {"empty body", "", "no boundary found", 0},
      {"no boundary in body", "just text", "no boundary found", 0},
      {"boundary not at a line start", "x--XyZ\r\n\r\nv", "no boundary found", 0},
      {"boundary cut at end", "--XyZ", "unexpected end of body", 0},
      {"boundary cut after padding", "--XyZ  ", "unexpected end of body", 0},
      {"boundary cut before LF", "--XyZ\r", "unexpected end of body", 0},
      {"headers cut", "--XyZ\r\nContent-Disposition: form-data", "unexpected end of body", 0},
      {"headers without blank line", "--XyZ\r\nA: b\r\n", "unexpected end of body", 0},
      {"content with no close delimiter", head + "value", "unexpected end of body", 0},
      {"content cut inside delimiter", head + "value\r\n--Xy", "unexpected end of body", 0},
      {"close delimiter cut", head + "value\r\n--XyZ-", "unexpected end of body", 0},
      {"delimiter followed by junk only", head + "value\r\n--XyZjunk", "unexpected end of body", 0},
      {"bare LF line ends", "--XyZ\nA: b\n\nv\n--XyZ--\n", "no boundary found", 0},
      {"header line without colon", "--XyZ\r\nno colon here\r\n\r\nv\r\n--XyZ--",
       "malformed part header line", 0},
      {"header line with empty name", "--XyZ\r\n: v\r\n\r\nv\r\n--XyZ--",
       "malformed part header line", 0},
      {"space before colon", "--XyZ\r\nName : v\r\n\r\nv\r\n--XyZ--", "malformed part header name",
       0},
      {"folded header", "--XyZ\r\nA: b\r\n c\r\n\r\nv\r\n--XyZ--", "folded", 0},
      {"NUL in header value", "--XyZ\r\nA: b\0c\r\n\r\nv\r\n--XyZ--"s, "control character", 0},
      {"bare CR in header value", "--XyZ\r\nA: b\rc\r\n\r\nv\r\n--XyZ--", "control character", 0},
      {"bad Content-Disposition",
       "--XyZ\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--XyZ--",
       "malformed Content-Disposition", 0},
      {"repeated parameter",
       "--XyZ\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\nv\r\n--XyZ--",
       "malformed Content-Disposition", 0},
      {"second part truncated",
       head + "v\r\n--XyZ\r\nContent-Disposition: form-data; name=b\r\n\r\nw",
       "unexpected end of body", 1},
  };
  for (const Case& c : cases) {
    std::vector<MultipartPart> parts;
    std::string err = ReadAll(kType, c.body, &parts);
    EXPECT_THAT(err, HasSubstr(c.error)) << c.what;
    EXPECT_THAT(err, ::testing::StartsWith("multipart: ")) << c.what;
    // A part is handed out only once the delimiter after it has been found: `head` plus "value"
    // yields none, while a cut in the second part still leaves the first one delivered.
    EXPECT_EQ(parts.size(), c.good_parts) << c.what;
  }
}

// Cuts a valid body at each length from 0 to one byte short. The longest prefix ends in "--XyZ-",
// so even a missing last dash must be an error and not a quiet end, or a dropped upload could pass
// for a complete one.
TEST(MultipartReaderTest, EveryTruncationOfAValidBodyFails) {
  const std::string body =
      "pre\r\n--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=b; filename=f\r\n"
      "Content-Type: x/y\r\n\r\ntwo\r\n--XyZ--";
  for (size_t n = 0; n < body.size(); ++n) {
    std::vector<MultipartPart> parts;
    EXPECT_NE(ReadAll(kType, std::string_view(body).substr(0, n), &parts), "") << n;
  }
  // The uncut body must pass, which shows that the failures above come from the cut alone. It ends
  // in "--XyZ--" without a CRLF, which the close delimiter does not need.
  std::vector<MultipartPart> parts;
  EXPECT_EQ(ReadAll(kType, body, &parts), "");
  EXPECT_EQ(parts.size(), 2u);
}

// The length limit is tried on both sides, 70 and 71 characters. The escaped case reaches the
// parser as bad\\char in quotes and is unquoted to bad\char, whose backslash is outside the
// allowed set. An empty quoted boundary is reported as missing, not as invalid.
TEST(MultipartReaderTest, OpenChecksContentType) {
  struct Case {
    std::string content_type;
    std::string error;  // "" when it opens
    std::string boundary;
  } cases[] = {
      {"multipart/form-data; boundary=abc", "", "abc"},
      {"Multipart/Form-Data; BOUNDARY=\"a b:c?\"", "", "a b:c?"},
      {"multipart/form-data;boundary=abc;", "", "abc"},
      {"multipart/form-data; charset=utf-8; boundary=----WebKitFormBoundary7MA4YWxk", "",
       "----WebKitFormBoundary7MA4YWxk"},
      {"multipart/form-data; boundary=" + std::string(70, 'b'), "", std::string(70, 'b')},
      {"multipart/form-data; boundary=" + std::string(71, 'b'), "invalid boundary", ""},
      {"multipart/form-data; boundary=\"ends in space \"", "invalid boundary", ""},
      {"multipart/form-data; boundary=\"bad\\\\char\"", "invalid boundary", ""},
      {"multipart/form-data; boundary=\"\"", "no boundary", ""},
      {"multipart/form-data", "no boundary", ""},
      {"multipart/mixed; boundary=abc", "not multipart/form-data", ""},
      {"application/json", "not multipart/form-data", ""},
      {"", "malformed Content-Type", ""},
      {"multipart/form-data; boundary=\"abc", "malformed Content-Type", ""},
      {"multipart/form-data; boundary", "malformed Content-Type", ""},
      {"multipart/form-data; boundary=a; boundary=b", "malformed Content-Type", ""},
  };
  for (const Case& c : cases) {
    // An empty body does not make Open fail; it is first judged by NextPart. So an error here can
    // only come from the Content-Type.
    auto r = MultipartReader::Open(c.content_type, "");
    if (c.error.empty()) {
      ASSERT_TRUE(r.value) << c.content_type << ": " << ErrText(r.error);
      // boundary() includes the two leading dashes: for boundary=abc it returns "--abc".
      EXPECT_EQ(r.value->boundary(), "--" + c.boundary);
    } else {
      ASSERT_TRUE(r.error) << c.content_type;
      EXPECT_THAT(r.error->message(), HasSubstr(c.error)) << c.content_type;
    }
  }
}

// The header limit counts line ends and the closing empty line: "A: " is 3 bytes, 57 x's and two
// CRLFs bring it to exactly 64, and one more x makes 65. The unterminated header must report its
// size rather than the end of the body, so the limit applies even where no line end is found.
TEST(MultipartReaderTest, Limits) {
  MultipartLimits limits;
  limits.max_header_bytes = 64;
  limits.max_header_fields = 2;
  limits.max_parts = 2;
  // `headers` brings its own CRLF for each field; the "\r\n" added here is the empty line that
  // ends the section, so part("") is a part without fields.
  auto part = [](std::string headers) { return "--XyZ\r\n" + headers + "\r\nv\r\n"; };
  struct Case {
    const char* what;
    std::string body;
    std::string error;
  } cases[] = {
      {"header section at the limit", part("A: " + std::string(57, 'x') + "\r\n") + "--XyZ--", ""},
      {"header section over it", part("A: " + std::string(58, 'x') + "\r\n") + "--XyZ--",
       "header section too large"},
      {"unterminated header over it", "--XyZ\r\n" + std::string(100, 'x'),
       "header section too large"},
      {"fields at the limit", part("A: 1\r\nB: 2\r\n") + "--XyZ--", ""},
      {"fields over it", part("A: 1\r\nB: 2\r\nC: 3\r\n") + "--XyZ--",
       "too many part header fields"},
      {"parts at the limit", part("") + part("") + "--XyZ--", ""},
      {"parts over it", part("") + part("") + part("") + "--XyZ--", "too many parts"},
  };
  for (const Case& c : cases) {
    std::vector<MultipartPart> parts;
    std::string err = ReadAll(kType, c.body, &parts, limits);
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.what;
    } else {
      EXPECT_THAT(err, HasSubstr(c.error)) << c.what;
    }
  }
}

TEST(MultipartReaderTest, EndAndErrorsAreFinal) {
  auto ok = MultipartReader::Open(kType, "--XyZ\r\n\r\nv\r\n--XyZ--");
  ASSERT_TRUE(ok.value);
  ASSERT_TRUE(ok.value->NextPart().value);
  // Asks twice, so that the end is shown to be a lasting state and not just the result of reading
  // the close delimiter.
  for (int i = 0; i < 2; ++i) {
    Result<MultipartPart> end = ok.value->NextPart();
    EXPECT_FALSE(end.value);
    EXPECT_FALSE(end.error);
  }
  auto bad = MultipartReader::Open(kType, "--XyZ\r\nbroken\r\n\r\n--XyZ--");
  ASSERT_TRUE(bad.value);
  Err first = bad.value->NextPart().error;
  ASSERT_TRUE(first);
  // A second call must give the first error again, not resume behind the broken line, where it
  // would find a close delimiter.
  EXPECT_EQ(bad.value->NextPart().error, first);
}

TEST(ParseMediaTypeTest, Parameters) {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;
  // The quoted semicolon must not split the parameter, and the Latin-1 byte E9 comes out as UTF-8,
  // C3 A9, under the name without its star.
  ASSERT_TRUE(
      ParseMediaType("form-data; name=\"a;b\"; filename*=iso-8859-1'en'caf%E9", &type, &params));
  EXPECT_EQ(type, "form-data");
  EXPECT_THAT(params, ::testing::ElementsAre(
                          std::pair<std::string, std::string>("name", "a;b"),
                          std::pair<std::string, std::string>("filename", "caf\xc3\xa9")));
  // An ext-value we cannot read is ignored, keeping the plain parameter.
  ASSERT_TRUE(ParseMediaType("form-data; filename=a; filename*=koi8-r''%C1", &type, &params));
  // `params` still held two entries from the call before, so this also checks that a call replaces
  // the old contents rather than adding to them.
  EXPECT_THAT(params, ::testing::ElementsAre(std::pair<std::string, std::string>("filename", "a")));
  // In order: no type, empty type, empty subtype, text after the type, no parameter name, no
  // value, an open quote, text after a value, and a control character in quotes.
  for (const char* bad :
       {"", "/x", "a/", "a b", "a; =v", "a; n=", "a; n=\"x", "a; n=v w", "a; n=\"\x01\""}) {
    EXPECT_FALSE(ParseMediaType(bad, &type, &params)) << bad;
  }
}

}  // namespace
}  // namespace att::http
