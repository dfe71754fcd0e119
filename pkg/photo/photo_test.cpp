/*
 * Drives the photo handler against a real directory tree and checks which file, status and headers
 * come back. For each test the fixture creates a temporary root with photo folders, a placeholder
 * and files that must stay hidden, then loads settings that point into it. Requests are built by
 * hand, so a test can make the raw path, the decoded path and the parameters disagree as an
 * encoded request would. Since a refused or missing photo often still answers 200, the tests tell
 * the outcomes apart by the body.
 */
#include "pkg/photo/photo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "pkg/config/config.h"
#include "tests/support/temp_dir.h"

namespace att::photo {
namespace {

using ::testing::StartsWith;
using namespace std::string_literals;

// The three contents differ, so comparing a body with them shows which file was served.
const std::string kPhoto = "\xff\xd8\xff\xe0 the stored selfie \xff\xd9"s;
const std::string kPlaceholder = "\x89PNG\r\n\x1a\n placeholder"s;
const std::string kSecret = "secretkey: do-not-serve\n";

// The photo types this fixture serves and the folder settings it writes for them; the
// service's own table is tested with the service.
std::string_view FixtureFolderKey(std::string_view type) {
  // The comparison is exact, so "ClockIn" is an unknown type and ends at the placeholder.
  if (type == "clockin") return "clockInFolder";
  if (type == "clockout") return "clockOutFolder";
  if (type == "cuti") return "cutiFolder";
  if (type == "ijin") return "ijinFolder";
  return {};
}

// A photo tree in a temporary directory:
//   root/secret.txt, root/config.yaml       files that must never be served
//   root/photos/{in,out,cuti,ijin}/202401/  one folder per type
//   root/notfound.png                       the placeholder
class PhotoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removes these names from the environment, so that nothing inherited from the shell running
    // the tests can play a part in the settings.
    for (const char* key :
         {"CLOCKINFOLDER", "CLOCKOUTFOLDER", "CUTIFOLDER", "IJINFOLDER", "NOTFOUNDIMAGE"}) {
      unsetenv(key);
    }
    for (const char* type : {"in", "out", "cuti", "ijin"}) {
      // "adir" is a directory where a photo would be, used to request something that exists but
      // cannot be read as a file. Parents are created as well, so this one call builds each
      // folder.
      std::filesystem::create_directories(root_ + "/photos/" + type + "/202401/adir");
    }
    Write("secret.txt", kSecret);
    Write("config.yaml", kSecret);
    Write("photos/in/secret.txt", kSecret);  // outside the subfolders, still inside the folder
    Write("notfound.png", kPlaceholder);
    Configure(root_ + "/photos/in/", root_ + "/notfound.png");
  }

  // Loads new settings in which only the clock-in folder and the placeholder vary; the other three
  // folders always point into this test's root. Values are in single quotes, so an empty argument
  // is an empty string in YAML, not a null.
  void Configure(const std::string& clockin, const std::string& placeholder) {
    config::SetForTesting("clockInFolder: '" + clockin + "'\n" +  //
                          "clockOutFolder: '" + root_ + "/photos/out/'\n" + "cutiFolder: '" +
                          root_ + "/photos/cuti/'\n" + "ijinFolder: '" + root_ +
                          "/photos/ijin/'\n" + "notFoundImage: '" + placeholder + "'\n");
  }

  // Creates the file but no directories: the parent must exist, or nothing is written and no error
  // is raised. The stream is a temporary that closes at the end of its statement, so the content
  // is on disk before the path is returned.
  std::string Write(const std::string& rel, const std::string& content) {
    std::string path = root_ + "/" + rel;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // A request as the router hands it over: `raw_path` as sent, `path` decoded, and the
  // parameters cut from whichever the router matched on.
  static http::Request Req(std::string type, std::string subfolder, std::string imgname,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
    http::Request req;
    req.method = "GET";
    req.path = "/img/" + type + "/" + subfolder + "/" + imgname;
    // All three forms are equal here, with nothing encoded or decoded. Tests of encoded requests
    // overwrite raw_path and path afterwards.
    req.raw_path = req.path;
    req.target = req.path;
    req.params = {{"typeAbsensi", type}, {"subfolder", subfolder}, {"imgname", imgname}};
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    return req;
  }

  static http::Response Serve(const http::Request& req) {
    http::Response resp;
    // The handler takes a request it may modify, so it gets a copy and the caller can send the
    // same request again.
    http::Request copy = req;
    // Two calls in one statement: PhotoHandler returns a handler for the fixture's folder keys,
    // which is then invoked on the copy.
    PhotoHandler (&FixtureFolderKey)(copy, resp);
    return resp;
  }

  // Must stay declared before root_, whose initializer asks it for the path; members are
  // initialized in declaration order.
  e2e::TempDir tmp_{"photo_test"};
  std::string root_ = tmp_.path();
};

TEST_F(PhotoTest, ServesStoredPhotoOfEachType) {
  struct Case {
    std::string type, dir;
  } cases[] = {{"clockin", "in"}, {"clockout", "out"}, {"cuti", "cuti"}, {"ijin", "ijin"}};
  for (const Case& c : cases) {
    // The folder name is appended to the content, so a type mapped to the wrong folder would show
    // in the body and not just in a status.
    Write("photos/" + c.dir + "/202401/clockin_123_2024-01-02_07_55_10.jpg", kPhoto + c.dir);
    http::Response resp = Serve(Req(c.type, "202401", "clockin_123_2024-01-02_07_55_10.jpg"));
    EXPECT_EQ(resp.status, 200) << c.type;
    EXPECT_EQ(resp.body, kPhoto + c.dir) << c.type;
    EXPECT_EQ(resp.headers.Get("Content-Type"), "image/jpeg") << c.type;
    EXPECT_EQ(resp.headers.Get("Content-Length"), std::to_string(kPhoto.size() + c.dir.size()));
    EXPECT_EQ(resp.headers.Get("Accept-Ranges"), "bytes");
    EXPECT_TRUE(resp.headers.Has("Last-Modified"));
  }
}

TEST_F(PhotoTest, PlaceholderWhenThePhotoCannotBeRead) {
  Write("photos/in/202401/a.jpg", kPhoto);
  // Apart from the missing file, the cases ask for things near a.jpg, which does exist for
  // "clockin". The folder itself is requested as "." and ".", joined to ".../photos/in/./.", a
  // directory. The NUL name needs the s suffix: a plain literal would end at "a.jpg" and name the
  // stored photo.
  struct Case {
    const char* what;
    http::Request req;
  } cases[] = {
      {"file absent", Req("clockin", "202401", "missing.jpg")},
      {"subfolder absent", Req("clockin", "209912", "a.jpg")},
      {"type spelled in another case", Req("ClockIn", "202401", "a.jpg")},
      {"unknown type", Req("foto", "202401", "a.jpg")},
      {"a directory", Req("clockin", "202401", "adir")},
      {"the folder itself", Req("clockin", ".", ".")},
      {"NUL in the file name", Req("clockin", "202401", "a.jpg\0.png"s)},
  };
  for (const Case& c : cases) {
    http::Response resp = Serve(c.req);
    EXPECT_EQ(resp.status, 200) << c.what;
    EXPECT_EQ(resp.body, kPlaceholder) << c.what;
    EXPECT_EQ(resp.headers.Get("Content-Type"), "image/png") << c.what;
  }
}

// These answers are plain text with status 200, not errors. The type is checked first, so a
// request lacking both values is told about the type only.
TEST_F(PhotoTest, EmptyTypeOrSubfolder) {
  struct Case {
    http::Request req;
    std::string body;
  } cases[] = {
      {Req("", "202401", "a.jpg"), "Invalid typeAbsensi"},
      {Req("clockin", "", "a.jpg"), "Invalid subfolder"},
      {Req("", "", "a.jpg"), "Invalid typeAbsensi"},
      // The checks come before the ".." check.
      {Req("", "..", "a.jpg"), "Invalid typeAbsensi"},
  };
  for (const Case& c : cases) {
    http::Response resp = Serve(c.req);
    EXPECT_EQ(resp.status, 200) << c.req.path;
    EXPECT_EQ(resp.body, c.body) << c.req.path;
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST_F(PhotoTest, DotDotSegmentsAreRefused) {
  Write("photos/in/202401/a.jpg", kPhoto);
  // Each row fails in at least one of the places the handler checks. In the "dots encoded" row the
  // parameter "%2e%2e" passes as an ordinary name, and it is the decoded path that is refused. In
  // the last two rows the path is harmless and only a parameter gives the request away.
  // Backslashes separate segments too, so "..\..\secret.txt" splits into "..", ".." and
  // "secret.txt".
  struct Case {
    const char* what;
    std::string raw_path, path;  // as sent, decoded
    std::string subfolder, imgname;
  } cases[] = {
      {"plain", "/img/clockin/../a.jpg", "/img/clockin/../a.jpg", "..", "a.jpg"},
      {"as the file name", "/img/clockin/202401/..", "/img/clockin/202401/..", "202401", ".."},
      // Escapes that are not the canonical encoding make the router match the raw path, so
      // the parameters arrive still encoded; the decoded path shows the dots.
      {"dots encoded", "/img/clockin/%2e%2e/a.jpg", "/img/clockin/../a.jpg", "%2e%2e", "a.jpg"},
      {"dots and slashes encoded", "/img/clockin/202401/%2E%2E%2F%2E%2E%2Fsecret.txt",
       "/img/clockin/202401/../../secret.txt", "202401", "%2E%2E%2F%2E%2E%2Fsecret.txt"},
      {"encoded slash", "/img/clockin/202401%2F..%2F../secret.txt",
       "/img/clockin/202401/../../secret.txt", "202401%2F..%2F..", "secret.txt"},
      {"backslashes", "/img/clockin/..%5C..%5Csecret.txt/a.jpg",
       "/img/clockin/..\\..\\secret.txt/a.jpg", "..%5C..%5Csecret.txt", "a.jpg"},
      {"backslashes sent raw", "/img/clockin/202401/..\\..\\secret.txt",
       "/img/clockin/202401/..\\..\\secret.txt", "202401", "..\\..\\secret.txt"},
      // A caller whose parameters disagree with the path still cannot climb out.
      {"dots only in the parameter", "/img/clockin/x/a.jpg", "/img/clockin/x/a.jpg", "..",
       "config.yaml"},
      {"slash only in the parameter", "/img/clockin/x/a.jpg", "/img/clockin/x/a.jpg", "202401",
       "../../../config.yaml"},
  };
  for (const Case& c : cases) {
    http::Request req = Req("clockin", c.subfolder, c.imgname);
    // Replaces the paths Req built from the parameters, so that each row controls all of them
    // independently.
    req.raw_path = c.raw_path;
    req.path = c.path;
    http::Response resp = Serve(req);
    EXPECT_EQ(resp.status, 400) << c.what;
    EXPECT_EQ(resp.body, "invalid URL path\n") << c.what;
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.what;
  }
  // Dots that are not a whole segment are ordinary names.
  Write("photos/in/202401/a..jpg", kPhoto);
  // Splitting "a..jpg" gives one segment, which is not equal to "..".
  EXPECT_EQ(Serve(Req("clockin", "202401", "a..jpg")).body, kPhoto);
}

TEST_F(PhotoTest, EncodedParametersNameLiteralFiles) {
  // With an encoded "/" the router hands over "202401%2Fsub": it names a directory of
  // that literal name, never 202401/sub.
  std::filesystem::create_directories(root_ + "/photos/in/202401/sub");
  Write("photos/in/202401/sub/a.jpg", kPhoto);
  // The decoded path names a file that exists, while the parameters name a directory that does not
  // yet. Getting the placeholder first and "literal" once that directory is created shows that the
  // file name comes from the parameters alone.
  http::Request req = Req("clockin", "202401%2Fsub", "a.jpg");
  req.raw_path = "/img/clockin/202401%2Fsub/a.jpg";
  req.path = "/img/clockin/202401/sub/a.jpg";
  EXPECT_EQ(Serve(req).body, kPlaceholder);

  std::filesystem::create_directories(root_ + "/photos/in/202401%2Fsub");
  Write("photos/in/202401%2Fsub/a.jpg", "literal");
  EXPECT_EQ(Serve(req).body, "literal");
}

TEST_F(PhotoTest, NothingOutsideTheFolderIsEverServed) {
  // Every form of climbing out gets 400 or the placeholder, never the secret.
  for (const std::string sub : {"..", "%2e%2e", ".%2e", "..%2f..", "..\\..", "x/../..", "/..",
                                "..;", "...", "....", "%2e%2e%2f%2e%2e", "\\..\\.."}) {
    // Combines 12 subfolders with 6 names. Req does not decode, so ".." is refused with 400, while
    // "%2e%2e" with "secret.txt" looks for a directory of that literal name and ends at the
    // placeholder. Either outcome is accepted; the secret is not.
    for (const std::string& img : {"secret.txt"s, "config.yaml"s, "../secret.txt"s,
                                   "..%2fsecret.txt"s, "..\\secret.txt"s, "secret.txt\0"s}) {
      http::Request req = Req("clockin", sub, img);
      http::Response resp = Serve(req);
      EXPECT_NE(resp.body, kSecret) << sub << " " << img;
      EXPECT_TRUE(resp.status == 400 || resp.body == kPlaceholder) << sub << " " << img;
    }
  }
}

TEST_F(PhotoTest, FolderSettingsThatCannotConfineThePath) {
  // Relative to the working directory, the secret would be "secret.txt" and, by prefix,
  // "photos/in" + "-x/..." would leave the folder.
  std::filesystem::create_directories(root_ + "/photos/in-x");
  Write("photos/in-x/a.jpg", kSecret);
  std::filesystem::path cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process and is restored on the last line. The
  // checks in between are EXPECTs, which carry on after a failure; an ASSERT would skip the
  // restore and leave later tests in a directory that is gone.
  std::filesystem::current_path(root_);
  // Joined without the folder rule, the first case would give "./secret.txt", present in the
  // current directory, and the second ".../photos/in-x/a.jpg". Both files exist, so the
  // placeholder proves a refusal and not a missing file.
  struct Case {
    const char* what;
    std::string folder, subfolder, imgname;
  } cases[] = {
      {"unset folder", "", ".", "secret.txt"},
      {"folder without trailing slash", root_ + "/photos/in", "-x", "a.jpg"},
  };
  for (const Case& c : cases) {
    Configure(c.folder, root_ + "/notfound.png");
    http::Response resp = Serve(Req("clockin", c.subfolder, c.imgname));
    EXPECT_EQ(resp.body, kPlaceholder) << c.what;
  }
  // A relative folder that ends in "/" is taken from the working directory.
  Write("photos/in/202401/rel.jpg", kPhoto);
  // The placeholder setting is relative here as well, and it too is resolved from the working
  // directory.
  Configure("photos/in/", "notfound.png");
  EXPECT_EQ(Serve(Req("clockin", "202401", "rel.jpg")).body, kPhoto);
  EXPECT_EQ(Serve(Req("clockin", "202401", "none.jpg")).body, kPlaceholder);
  std::filesystem::current_path(cwd);
}

// The placeholder is the last resort, so when it fails the client gets an error status. A missing
// file and an empty setting both give 404, whereas a directory gives 500.
TEST_F(PhotoTest, PlaceholderThatCannotBeServed) {
  struct Case {
    std::string placeholder;
    int status;
    std::string body;
  } cases[] = {
      {root_ + "/gone.png", 404, "404 page not found\n"},
      {"", 404, "404 page not found\n"},
      {root_ + "/photos", 500, "500 Internal Server Error\n"},  // a directory is never listed
  };
  for (const Case& c : cases) {
    Configure(root_ + "/photos/in/", c.placeholder);
    http::Response resp = Serve(Req("clockin", "202401", "missing.jpg"));
    EXPECT_EQ(resp.status, c.status) << c.placeholder;
    EXPECT_EQ(resp.body, c.body) << c.placeholder;
    EXPECT_EQ(resp.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}

// The same request is repeated while the settings change around it. a.jpg exists only in the "out"
// folder, so it is found once clockInFolder points there. The last step names the secret file as
// placeholder, which shows that this setting is served as configured, without the folder rules
// that apply to photos.
TEST_F(PhotoTest, SettingsAreReadAtEachRequest) {
  Write("photos/out/202401/a.jpg", "from out");
  EXPECT_EQ(Serve(Req("clockin", "202401", "a.jpg")).body, kPlaceholder);
  Configure(root_ + "/photos/out/", root_ + "/notfound.png");
  EXPECT_EQ(Serve(Req("clockin", "202401", "a.jpg")).body, "from out");
  Configure(root_ + "/photos/in/", root_ + "/secret.txt");
  EXPECT_EQ(Serve(Req("clockin", "202401", "b.jpg")).body, kSecret);  // the new placeholder
}

TEST_F(PhotoTest, ConditionalAndRangeRequests) {
  // Each byte equals its own offset, so the expected range bodies can be read off directly.
  Write("photos/in/202401/a.jpg", "0123456789");
  http::Response first = Serve(Req("clockin", "202401", "a.jpg"));
  // The cases below reuse the date of this answer, so the test stops here if there is none to use.
  ASSERT_EQ(first.status, 200);
  std::string last_modified(first.headers.Get("Last-Modified"));
  ASSERT_THAT(last_modified, ::testing::EndsWith(" GMT"));

  // Ranges include both ends: "bytes=2-4" is "234". The last offset is 9, so "bytes=10-" overlaps
  // nothing and gives 416. Sending back the file's own date gives 304, as the file is not newer
  // than that. The final row shows that the placeholder honours ranges like a photo does.
  struct Case {
    const char* what;
    std::string img;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  } cases[] = {
      {"If-Modified-Since of the first answer",
       "a.jpg",
       {{"If-Modified-Since", last_modified}},
       304,
       ""},
      {"If-Modified-Since long ago",
       "a.jpg",
       {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}},
       200,
       "0123456789"},
      {"If-Unmodified-Since long ago",
       "a.jpg",
       {{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}},
       412,
       ""},
      {"one range", "a.jpg", {{"Range", "bytes=2-4"}}, 206, "234"},
      {"range outside",
       "a.jpg",
       {{"Range", "bytes=10-"}},
       416,
       "invalid range: failed to overlap\n"},
      {"placeholder conditional too",
       "missing.jpg",
       {{"Range", "bytes=0-3"}},
       206,
       kPlaceholder.substr(0, 4)},
  };
  for (const Case& c : cases) {
    http::Response resp = Serve(Req("clockin", "202401", c.img, c.headers));
    EXPECT_EQ(resp.status, c.status) << c.what;
    EXPECT_EQ(resp.body, c.body) << c.what;
  }

  // Two ranges are answered as a multipart body in which each part has its own Content-Range and
  // Content-Type. The boundary is not fixed by the test, so only the start of the header is
  // compared. The part "9-9/10" is the last of ten bytes, the character 9.
  http::Response multi = Serve(Req("clockin", "202401", "a.jpg", {{"Range", "bytes=0-0,9-9"}}));
  EXPECT_EQ(multi.status, 206);
  EXPECT_THAT(std::string(multi.headers.Get("Content-Type")),
              StartsWith("multipart/byteranges; boundary="));
  EXPECT_THAT(multi.body, ::testing::HasSubstr("Content-Type: image/jpeg\r\n"));
  EXPECT_THAT(
      multi.body,
      ::testing::HasSubstr("Content-Range: bytes 9-9/10\r\nContent-Type: image/jpeg\r\n\r\n9\r\n"));
}

TEST_F(PhotoTest, IndexPageRedirects) {
  Write("photos/in/202401/index.html", "<html>");
  // The first file exists and the second does not, yet both redirect. For the second the handler
  // is already serving notfound.png, so the redirect depends on the request path and not on the
  // file chosen.
  for (const char* img : {"index.html", "missing/index.html"}) {
    http::Response resp = Serve(Req("clockin", "202401", img));
    EXPECT_EQ(resp.status, 301) << img;
    EXPECT_EQ(resp.headers.Get("Location"), "./") << img;
    EXPECT_EQ(resp.body, "") << img;
  }
}

// Tests the path rule alone, with no files or settings involved. Escapes stay as they are in the
// result, while a ".." name, a folder without a trailing slash and an empty folder each give no
// path.
TEST(PhotoPathTest, Joins) {
  EXPECT_EQ(PhotoPath("/data/selfie/", "202401", "a.jpg"), "/data/selfie/202401/a.jpg");
  EXPECT_EQ(PhotoPath("rel/", "%2e%2e", "a.jpg"), "rel/%2e%2e/a.jpg");
  EXPECT_EQ(PhotoPath("/d/", "202401", ".."), std::nullopt);
  EXPECT_EQ(PhotoPath("/d", "202401", "a.jpg"), std::nullopt);
  EXPECT_EQ(PhotoPath("", "202401", "a.jpg"), std::nullopt);
}

}  // namespace
}  // namespace att::photo
