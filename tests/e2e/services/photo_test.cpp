// The attendance photo endpoint through real HTTP requests: which file each path serves,
// the placeholder, the refusals, and the file server's conditional and range answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/e2e/services/svc_support.h"

namespace att::e2e::svc {
namespace {

// The length is given because the bytes contain a NUL, at which the plain constructor would stop.
// 4 marker bytes, 11 of "photo-bytes", 3 control bytes and 4 of " end" make 22. The range test
// relies on these offsets.
const std::string kPhoto = std::string("\xff\xd8\xff\xe0photo-bytes\0\x01\x02 end", 22);
// Opens with the PNG signature, so a file without an extension can be recognised by its content.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR-cuti", 22);
constexpr char kPhotoPath[] = "/img/clockin/202401/clockin_123_2024-01-02_07_55_10.jpg";

// Fixture that lays out the photo folders on disk. As with the login tests, each test starts the
// server itself and may pass other settings.
class PhotoTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped()) return;
    // One folder for both clock-in and clock-out photos, which is why the same file answers under
    // /img/clockin and /img/clockout. Leave and permission photos have folders of their own below
    // work().
    const std::string selfies = document() + "selfie_attachment/";
    WriteFileText(selfies + "202401/clockin_123_2024-01-02_07_55_10.jpg", kPhoto);
    WriteFileText(selfies + "202401/noext", kPng);
    // Lies exactly where a/b would lead if %2f were decoded into a separator. The encoded-slash
    // case must therefore get the placeholder and not "nested".
    WriteFileText(selfies + "a/b/c.jpg", "nested");
    std::filesystem::create_directories(selfies + "202401/adir");
    WriteFileText(work() + "cuti/202403/leave.jpg", "cuti photo");
    WriteFileText(work() + "ijin/202404/permit.png", kPng);
    // Lies outside the photo folders. The dot-dot requests aim at this name, and its content must
    // not show up in an answer.
    WriteFileText(work() + "secret.jpg", "secret");
  }
};

TEST_F(PhotoTest, PathsAndWhatTheyServe) {
  struct Case {
    const char* name;
    const char* method;
    std::string target;
    int status;
    std::string content_type;  // "" to skip
    std::string body;          // the placeholder's bytes for "<placeholder>"
  };
  const std::string placeholder = "<placeholder>";
  const std::string text = "text/plain; charset=utf-8";
  // The answers fall into groups. A well-formed path without a servable file gets the placeholder
  // with status 200, so a client can't tell it by the status. Dot-dot as a path element gets 400,
  // also when encoded or next to encoded slashes or backslashes. An empty type or subfolder gets a
  // 200 with a message, and the type is checked first when both are empty. An empty last element
  // gets 404. The index.html request is redirected although SetUp writes no such file, as Go's
  // file server does for that name.
  const std::vector<Case> cases = {
      {"clock-in photo", "GET", kPhotoPath, 200, "image/jpeg", kPhoto},
      {"same file as a clock-out photo", "GET",
       "/img/clockout/202401/clockin_123_2024-01-02_07_55_10.jpg", 200, "image/jpeg", kPhoto},
      {"leave folder", "GET", "/img/cuti/202403/leave.jpg", 200, "image/jpeg", "cuti photo"},
      {"permission folder", "GET", "/img/ijin/202404/permit.png", 200, "image/png", kPng},
      {"type from the content", "GET", "/img/clockin/202401/noext", 200, "image/png", kPng},
      {"missing photo", "GET", "/img/clockin/202401/missing.jpg", 200, "image/png", placeholder},
      {"missing month", "GET", "/img/clockin/209912/a.jpg", 200, "image/png", placeholder},
      {"type in other case", "GET", "/img/ClockIn/202401/clockin_123_2024-01-02_07_55_10.jpg", 200,
       "image/png", placeholder},
      {"unknown type", "GET", "/img/foto/202401/clockin_123_2024-01-02_07_55_10.jpg", 200,
       "image/png", placeholder},
      {"a directory", "GET", "/img/clockin/202401/adir", 200, "image/png", placeholder},
      {"encoded slash stays in the name", "GET", "/img/clockin/a%2fb/c.jpg", 200, "image/png",
       placeholder},
      {"NUL in the name", "GET", "/img/clockin/202401/a%00.jpg", 200, "image/png", placeholder},
      {"bad UTF-8 in the name", "GET", "/img/clockin/202401/%ff%fe.jpg", 200, "image/png",
       placeholder},
      {"single dot as the name", "GET", "/img/clockin/202401/.", 200, "image/png", placeholder},
      {"dot-dot as the name", "GET", "/img/clockin/202401/..", 400, text, "invalid URL path\n"},
      {"empty type", "GET", "/img//202401/a.jpg", 200, text, "Invalid typeAbsensi"},
      {"empty subfolder", "GET", "/img/clockin//a.jpg", 200, text, "Invalid subfolder"},
      {"empty type and subfolder", "GET", "/img///a.jpg", 200, text, "Invalid typeAbsensi"},
      {"trailing slash", "GET", "/img//x/", 404, text, "404 page not found\n"},
      {"photo path with trailing slash", "GET", "/img/clockin/202401/", 404, text,
       "404 page not found\n"},
      {"dot-dot subfolder", "GET", "/img/clockin/../secret.jpg", 400, text, "invalid URL path\n"},
      {"encoded dot-dot", "GET", "/img/clockin/%2e%2e/secret.jpg", 400, text, "invalid URL path\n"},
      {"encoded dot-dot, capitals", "GET", "/img/clockin/%2E%2E/secret.jpg", 400, text,
       "invalid URL path\n"},
      {"dot-dot behind encoded slashes", "GET",
       "/img/clockin/202401/..%2f..%2f..%2f..%2fsecret.jpg", 400, text, "invalid URL path\n"},
      {"dot-dot behind encoded backslashes", "GET",
       "/img/clockin/202401/..%5c..%5c..%5c..%5csecret.jpg", 400, text, "invalid URL path\n"},
      {"dot-dot as the type", "GET", "/img/../202401/secret.jpg", 400, text, "invalid URL path\n"},
      {"index.html", "GET", "/img/clockin/202401/index.html", 301, "", ""},
      {"HEAD", "HEAD", kPhotoPath, 405, "", ""},
      {"POST", "POST", kPhotoPath, 405, "", ""},
      {"PUT", "PUT", kPhotoPath, 405, "", ""},
  };
  StartServer();
  // this-> is needed because the local constant placeholder hides the fixture's method of the same
  // name. The constant is just a marker in the table; the real bytes come from the file.
  const std::string placeholder_bytes = ReadFileText(this->placeholder());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.method + " " + c.target);
    HttpResponse r = Request(port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    if (!c.content_type.empty()) {
      EXPECT_EQ(r.Header("Content-Type"), c.content_type);
    }
    // method is a const char*, so one side is made a std::string to compare the text and not the
    // pointers. An answer to HEAD has no body to check.
    if (c.method != std::string("HEAD")) {
      // Compared with == and printed by hand, so that a failure shows the binary bytes in readable
      // form.
      EXPECT_TRUE(r.body == (c.body == placeholder ? placeholder_bytes : c.body))
          << testing::PrintToString(r.body);
    }
    // Expected on refusals and redirects too, although these requests send no Origin header.
    EXPECT_EQ(r.Header("Vary"), "Origin");
    if (c.status == 301) {
      // The redirect is relative and points to the folder of the requested path.
      EXPECT_EQ(r.Header("Location"), "./");
    }
  }
  EXPECT_THAT(NewLog(), testing::IsEmpty()) << "the photo endpoint logs nothing";
}

TEST_F(PhotoTest, ServedFileHeadersAndConditionalRequests) {
  StartServer();
  HttpResponse r = Request(port(), "GET", kPhotoPath);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(kPhoto.size()));
  EXPECT_EQ(r.Header("Accept-Ranges"), "bytes");
  // Kept as received, since the next request sends it back unchanged, the way a browser cache
  // does.
  const std::string modified = r.Header("Last-Modified");
  ASSERT_FALSE(modified.empty());
  EXPECT_TRUE(modified.ends_with(" GMT")) << modified;

  // A date equal to the file's own counts as not modified, so the answer is 304 with no body. A
  // later date gives the same result.
  HttpResponse again = Request(port(), "GET", kPhotoPath, {{"If-Modified-Since", modified}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  HttpResponse later =
      Request(port(), "GET", kPhotoPath, {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}});
  EXPECT_EQ(later.status, 304);
  // The file is written during SetUp and is therefore newer than 2001, which makes the server send
  // it in full.
  HttpResponse earlier =
      Request(port(), "GET", kPhotoPath, {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(earlier.status, 200);
  EXPECT_TRUE(earlier.body == kPhoto);
  // The opposite condition with the same old date: the file has changed since then, so the
  // precondition fails with 412.
  HttpResponse unmodified = Request(port(), "GET", kPhotoPath,
                                    {{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(unmodified.status, 412);
}

TEST_F(PhotoTest, RangeRequests) {
  StartServer();
  const std::string size = std::to_string(kPhoto.size());
  // Both ends of a range are included: 4-14 is 14 - 4 + 1 = 11 bytes, the text "photo-bytes".
  HttpResponse r = Request(port(), "GET", kPhotoPath, {{"Range", "bytes=4-14"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.Header("Content-Range"), "bytes 4-14/" + size);
  EXPECT_EQ(r.body, kPhoto.substr(4, 11));

  // Without a start the number counts from the end: the last 3 of 22 bytes are offsets 19 to 21,
  // "end".
  r = Request(port(), "GET", kPhotoPath, {{"Range", "bytes=-3"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(r.body, kPhoto.substr(kPhoto.size() - 3));

  // Two ranges in one request come back as a multipart body, where the Content-Range stands in the
  // head of each part and not in the response headers.
  r = Request(port(), "GET", kPhotoPath, {{"Range", "bytes=0-1,4-5"}});
  EXPECT_EQ(r.status, 206);
  EXPECT_TRUE(r.Header("Content-Type").starts_with("multipart/byteranges; boundary="))
      << r.Header("Content-Type");
  EXPECT_NE(r.body.find("Content-Range: bytes 0-1/" + size), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Content-Range: bytes 4-5/" + size), std::string::npos) << r.body;

  // Offsets run from 0 to 21, so a range starting at 22 is the first one that cannot be met. This
  // checks the boundary, the next request a start far beyond it.
  r = Request(port(), "GET", kPhotoPath, {{"Range", "bytes=" + size + "-"}});
  EXPECT_EQ(r.status, 416);
  r = Request(port(), "GET", kPhotoPath, {{"Range", "bytes=1000-2000"}});
  EXPECT_EQ(r.status, 416);
}

TEST_F(PhotoTest, CrossOriginGetIsAllowedForEveryOrigin) {
  StartServer();
  HttpResponse r = Request(port(), "GET", kPhotoPath, {{"Origin", "http://app.example"}});
  EXPECT_EQ(r.status, 200);
  // The answer is the literal star and not an echo of the origin that was sent.
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(r.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(r.Header("Vary"), "Origin");
  EXPECT_TRUE(r.body == kPhoto);

  // Also the placeholder and the refusals carry the CORS headers.
  r = Request(port(), "GET", "/img/clockin/%2e%2e/x.jpg", {{"Origin", "http://app.example"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.Header("Access-Control-Allow-Origin"), "*");
}

TEST_F(PhotoTest, MissingPlaceholderGives404) {
  // Points the placeholder setting at a file that is not there. A missing photo, otherwise
  // answered with 200 and the placeholder, then becomes a plain 404.
  StartServer({{"notFoundImage", work() + "no-such-placeholder.png"}});
  HttpResponse r = Request(port(), "GET", "/img/clockin/202401/missing.jpg");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  // A photo that exists does not need the placeholder.
  EXPECT_EQ(Request(port(), "GET", kPhotoPath).status, 200);
}

TEST_F(PhotoTest, FolderSettingIsReadAtEachRequest) {
  StartServer();
  // Shows that the old folder is in use before the change; otherwise the final check could pass
  // without any reload.
  ASSERT_TRUE(Request(port(), "GET", "/img/cuti/202403/leave.jpg").body == "cuti photo");
  // The new file is in place before the configuration names its folder, so the first request after
  // the reload can already find it.
  WriteFileText(work() + "cuti2/202403/leave.jpg", "moved cuti photo");
  // Rewrite the configuration with another leave folder and wait for the watch.
  const std::string config_path = server().dir() + "/config.yaml";
  std::string config = ReadFileText(config_path);
  // Must match the written configuration exactly, quotes and trailing slash included. The ASSERT
  // below prints the whole configuration if its format has changed.
  const std::string old_line = "cutiFolder: \"" + work() + "cuti/\"";
  size_t at = config.find(old_line);
  ASSERT_NE(at, std::string::npos) << config;
  config.replace(at, old_line.size(), "cutiFolder: \"" + work() + "cuti2/\"");
  // Written under another name in the same directory and then renamed over the original. The
  // watching server thus sees either the old or the complete new file, not a half-written one.
  WriteFileText(config_path + ".new", config);
  std::filesystem::rename(config_path + ".new", config_path);
  std::string body;
  // The reload happens at some moment after the rename, so the test polls: at most 100 rounds with
  // 50 ms of sleep, about 5 seconds plus the requests, and it stops at the first answer from the
  // new folder. If that never comes, the check after the loop shows the last body received.
  for (int i = 0; i < 100 && body != "moved cuti photo"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    body = Request(port(), "GET", "/img/cuti/202403/leave.jpg").body;
  }
  EXPECT_EQ(body, "moved cuti photo");
}

}  // namespace
}  // namespace att::e2e::svc
