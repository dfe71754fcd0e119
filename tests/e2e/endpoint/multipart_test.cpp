// The GraphQL multipart request at /query: the operations and map parts, uploads placed
// into variables, every refusal, and the size limits with their temporary files.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/endpoint/endpoint_support.h"
#include "tests/support/temp_dir.h"

namespace att::e2e {
namespace {

namespace json = graphql::json;
namespace fs = std::filesystem;

// Each delimiter line in a body is two dashes followed by this value, and MultipartType announces
// the same value without those two dashes. A body built here parses only while both sides use this
// one constant.
constexpr std::string_view kBoundary = "----e2eBoundary7MA4YWxk";

// One form field of a request body. The constructor's defaults let the tests write a plain field
// as two strings and add a filename and a content type only for uploads. An empty type leaves the
// Content-Type line out of the part.
struct Part {
  Part(std::string n, std::string c, std::string f = "", std::string t = "")
      : name(std::move(n)), content(std::move(c)), filename(std::move(f)), type(std::move(t)) {}
  std::string name;
  std::string content;
  std::string filename;  // a file part when not empty
  std::string type;
};

// Writes the parts in the order given, which matters because the endpoint expects operations first
// and map second. With `close` false the final delimiter is left out, so a caller can append a
// hand-made part, as the "truncated part" case does.
std::string MultipartBody(const std::vector<Part>& parts, bool close = true) {
  std::string b;
  for (const auto& p : parts) {
    b += "--" + std::string(kBoundary) + "\r\n";
    b += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) b += "; filename=\"" + p.filename + "\"";
    b += "\r\n";
    if (!p.type.empty()) b += "Content-Type: " + p.type + "\r\n";
    // The empty line ends the part's headers. The line break after the content belongs to the next
    // delimiter and not to the content, so a part with empty content still has a valid form.
    b += "\r\n" + p.content + "\r\n";
  }
  if (close) b += "--" + std::string(kBoundary) + "--\r\n";
  return b;
}

std::string MultipartType() { return "multipart/form-data; boundary=" + std::string(kBoundary); }

HttpResponse PostMultipart(int port, const std::string& body) {
  return Request(port, "POST", "/query", {{"Content-Type", MultipartType()}}, body);
}

HttpResponse PostParts(int port, const std::vector<Part>& parts) {
  return PostMultipart(port, MultipartBody(parts));
}

// The null at `variables.f` is the slot an upload is placed into. Because `$f` is declared as a
// String, an uploaded file there fails variable coercion, and the tests use that failure as proof
// that the file reached the variables.
const std::string kUploadOperation =
    R"({"query":"query($f: String) { staffListBySearch(search: $f) { name } }","variables":{"f":null}})";

// All tests of the suite share one server, whose TMPDIR is a directory owned by the suite. That
// lets a test watch the directory and see whether a request made a temporary file.
class MultipartTest : public SharedServerTest {
 public:
  static void SetUpTestSuite() {
    // The directory has to exist before the server starts, since its path goes into the server's
    // environment.
    upload_dir_ = std::make_unique<TempDir>("att-e2e-upload");
    tmpdir_ = upload_dir_->path();
    StartServer({{"TMPDIR", tmpdir_}});
  }
  static void TearDownTestSuite() {
    // The server stops first, so its TMPDIR does not vanish while it is still running.
    StopServer();
    upload_dir_.reset();
  }

 protected:
  // Static because the suite's set-up and tear-down are static and run once, outside any single
  // test object.
  static std::unique_ptr<TempDir> upload_dir_;
  static std::string tmpdir_;
};
std::unique_ptr<TempDir> MultipartTest::upload_dir_;
std::string MultipartTest::tmpdir_;

TEST_F(MultipartTest, OperationsWithoutFilesRun) {
  HttpResponse r =
      PostParts(port(), {{"operations", R"({"query":"{ __typename }"})"}, {"map", "{}"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"data":{"__typename":"Query"}})");

  // A null map is as good as an empty one; mutations are allowed.
  r = PostParts(port(),
                {{"operations", R"({"query":"mutation { __typename }"})"}, {"map", "null"}});
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"data":{"__typename":"Mutation"}})");

  // Building errors take the usual statuses.
  r = PostParts(port(), {{"operations", R"({"query":"{"})"}, {"map", "{}"}});
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("GRAPHQL_PARSE_FAILED"), std::string::npos) << r.body;
}

TEST_F(MultipartTest, AnUploadPlacedIntoAVariableFailsVariableCoercion) {
  // `f` is declared by the operation and `g` is not. With `variables.g` the file lands in a member
  // the operation ignores while `f` stays null, so the query gets as far as running and the reply
  // is a 200 that carries the field's error.
  for (std::string path : {"variables.f", "variables.g"}) {
    HttpResponse r = PostParts(port(), {{"operations", kUploadOperation},
                                        {"map", R"({"0":[")" + path + R"("]})"},
                                        {"0", "file bytes", "a.txt", "text/plain"}});
    EXPECT_EQ(r.status, path == "variables.f" ? 422 : 200) << path << ": " << r.body;
    if (path == "variables.f") {
      json::Value body = BodyJson(r);
      EXPECT_TRUE(body.Find("data")->is_null());
      // Asserted rather than expected, because the next line indexes the first element and must
      // not run on an empty list.
      ASSERT_EQ(body.Find("errors")->as_array().size(), 1u) << r.body;
      EXPECT_EQ(ErrorCode(body.Find("errors")->as_array()[0]), "GRAPHQL_VALIDATION_FAILED");
    } else {
      // A variable the operation does not declare is not looked at.
      EXPECT_EQ(
          r.body,
          R"({"errors":[{"message":"internal system error","path":["staffListBySearch"]}],"data":null})");
    }
  }
  // Into a list element and a nested member, and one file for two paths.
  const std::string list_op =
      R"({"query":"query($l: [String], $o: String) { __typename }","variables":{"l":[null,null],"o":{"x":null}}})";
  // In `variables.l.1` the number is a zero-based list index, so the file replaces the second null
  // of `l`, while `variables.o.x` names a member inside an object. Both slots exist beforehand, so
  // the paths resolve and the request fails only at coercion.
  HttpResponse r = PostParts(port(), {{"operations", list_op},
                                      {"map", R"({"0":["variables.l.1","variables.o.x"]})"},
                                      {"0", "bytes", "b.bin"}});
  EXPECT_EQ(r.status, 422) << r.body;
  EXPECT_NE(r.body.find("GRAPHQL_VALIDATION_FAILED"), std::string::npos) << r.body;
}

TEST_F(MultipartTest, EveryRefusalHasItsMessage) {
  const std::string ops = kUploadOperation;
  struct Case {
    std::string label;
    std::string content_type;
    std::string body;
    std::string message;
  };
  // Each body is sound up to the one defect its label names, so the expected message identifies
  // the check that stopped it. In "same part twice" the first `x` is accepted and the second gets
  // the message of a key without paths: a map entry serves one part only.
  std::vector<Case> cases = {
      {"no boundary", "multipart/form-data", MultipartBody({{"operations", ops}, {"map", "{}"}}),
       "failed to parse multipart form"},
      {"no parts at all", MultipartType(), "junk without any delimiter",
       "first part must be operations"},
      {"first part not operations", MultipartType(),
       MultipartBody({{"map", "{}"}, {"operations", ops}}), "first part must be operations"},
      {"operations not a request", MultipartType(),
       MultipartBody({{"operations", "[1]"}, {"map", "{}"}}),
       "operations form field could not be decoded"},
      {"operations not JSON", MultipartType(),
       MultipartBody({{"operations", "{query"}, {"map", "{}"}}),
       "operations form field could not be decoded"},
      {"second part not map", MultipartType(),
       MultipartBody({{"operations", ops}, {"0", "x", "a.txt"}, {"map", "{}"}}),
       "second part must be map"},
      {"only operations", MultipartType(), MultipartBody({{"operations", ops}}),
       "second part must be map"},
      {"map not JSON", MultipartType(), MultipartBody({{"operations", ops}, {"map", "{"}}),
       "map form field could not be decoded"},
      {"map of strings", MultipartType(),
       MultipartBody({{"operations", ops}, {"map", R"({"0":"variables.f"})"}}),
       "map form field could not be decoded"},
      {"map a list", MultipartType(), MultipartBody({{"operations", ops}, {"map", R"(["0"])"}}),
       "map form field could not be decoded"},
      {"map paths not strings", MultipartType(),
       MultipartBody({{"operations", ops}, {"map", R"({"0":[1]})"}}),
       "map form field could not be decoded"},
      {"part not in map", MultipartType(),
       MultipartBody({{"operations", ops}, {"map", "{}"}, {"x", "data", "x.txt"}}),
       "invalid empty operations paths list for key x"},
      {"part with empty paths", MultipartType(),
       MultipartBody({{"operations", ops}, {"map", R"({"x":[]})"}, {"x", "data", "x.txt"}}),
       "invalid empty operations paths list for key x"},
      {"same part twice", MultipartType(),
       MultipartBody({{"operations", ops},
                      {"map", R"({"x":["variables.f"]})"},
                      {"x", "data", "x.txt"},
                      {"x", "again", "x.txt"}}),
       "invalid empty operations paths list for key x"},
      {"path without prefix", MultipartType(),
       MultipartBody({{"operations", ops}, {"map", R"({"0":["f"]})"}, {"0", "data", "a"}}),
       "invalid operations paths for key 0"},
      {"path of the variables object itself", MultipartType(),
       MultipartBody({{"operations", ops}, {"map", R"({"0":["variables"]})"}, {"0", "data", "a"}}),
       "invalid operations paths for key 0"},
      {"missing intermediate member", MultipartType(),
       MultipartBody(
           {{"operations", ops}, {"map", R"({"0":["variables.a.b"]})"}, {"0", "data", "a"}}),
       "path is missing \"variables.\" prefix, key: 0, path: variables.a.b"},
      {"null intermediate member", MultipartType(),
       MultipartBody(
           {{"operations", ops}, {"map", R"({"0":["variables.f.b"]})"}, {"0", "data", "a"}}),
       "path is missing \"variables.\" prefix, key: 0, path: variables.f.b"},
      {"key never arrives", MultipartType(),
       MultipartBody({{"operations", ops}, {"map", R"({"x":["variables.f"]})"}}),
       "failed to get key x from form"},
      {"truncated part", MultipartType(),
       MultipartBody({{"operations", ops}, {"map", R"({"0":["variables.f"]})"}}, false) + "--" +
           std::string(kBoundary) +
           "\r\nContent-Disposition: form-data; name=\"0\"\r\n\r\nunterminated",
       "failed to parse part"},
  };
  for (const auto& c : cases) {
    // Sent with Request instead of PostParts because the content type varies too: the first case
    // leaves the boundary out.
    HttpResponse r = Request(port(), "POST", "/query", {{"Content-Type", c.content_type}}, c.body);
    EXPECT_TRUE(IsSingleError(r, 422, c.message)) << c.label;
  }
}

TEST_F(MultipartTest, PathsIntoNothingEndInTheEndpointsRecovery) {
  struct Case {
    std::string label, operations, path;
  };
  // These paths carry the `variables.` prefix but cannot be followed through the value they meet,
  // such as index 3 of the one-element list `[1]`. They get the general error text instead of a
  // message that names the key and path.
  std::vector<Case> cases = {
      {"member of a string", R"({"query":"{ __typename }","variables":{"a":"text"}})",
       "variables.a.b"},
      {"index into an object", R"({"query":"{ __typename }","variables":{"a":{"b":1}}})",
       "variables.a.0"},
      {"index outside the list", R"({"query":"{ __typename }","variables":{"a":[1]}})",
       "variables.a.3"},
      {"index of the variables object", R"({"query":"{ __typename }","variables":{}})",
       "variables.0"},
      {"no variables at all", R"({"query":"{ __typename }"})", "variables.f"},
  };
  for (const auto& c : cases) {
    HttpResponse r = PostParts(port(), {{"operations", c.operations},
                                        {"map", R"({"u":[")" + c.path + R"("]})"},
                                        {"u", "data", "u.txt"}});
    EXPECT_TRUE(IsSingleError(r, 422, "internal system error")) << c.label;
  }
  // Each is an unexpected failure: logged with a stack trace, and the server goes on.
  EXPECT_NE(server().Stderr().find("\n\n"), std::string::npos) << server().Stderr();
  EXPECT_EQ(PostQuery(port(), R"({"query":"{ __typename }"})").status, 200);
}

// Watches a directory for files being created and removed.
class DirWatch {
 public:
  // The kernel queues only events that happen after the watch is added, so a test must construct
  // this before it sends its request.
  explicit DirWatch(const std::string& dir) {
    // Non-blocking, so that a read on an empty queue fails at once. Drain relies on that to end
    // its loop; a blocking descriptor would hang the test there.
    fd_ = ::inotify_init1(IN_NONBLOCK);
    ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_DELETE);
  }
  ~DirWatch() { ::close(fd_); }
  // Names created and deleted since the watch began.
  void Drain(std::vector<std::string>* created, std::vector<std::string>* deleted) {
    // The buffer is read in place as event records, so it needs their alignment.
    alignas(inotify_event) char buf[8192];
    while (true) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (char* p = buf; p < buf + n;) {
        auto* ev = reinterpret_cast<inotify_event*>(p);
        // The name is padded with zero bytes up to `len`; building the string from a C string
        // drops that padding. An event without a name has a `len` of 0.
        std::string name = ev->len > 0 ? ev->name : "";
        if (ev->mask & IN_CREATE) created->push_back(name);
        if (ev->mask & IN_DELETE) deleted->push_back(name);
        // Records vary in size: the fixed header plus `len`, which already counts the padding.
        p += sizeof(inotify_event) + ev->len;
      }
    }
  }

 private:
  int fd_ = -1;
};

// A multipart body of exactly `size` bytes whose file part is padded to fit.
std::string BodyOfSize(size_t size) {
  std::vector<Part> parts = {{"operations", kUploadOperation},
                             {"map", R"({"0":["variables.f"]})"},
                             {"0", "", "big.bin", "application/octet-stream"}};
  // Measured with an empty file part, so every byte of content added afterwards lengthens the body
  // by exactly one. `size` must be at least this overhead, or the unsigned subtraction below wraps
  // around.
  size_t overhead = MultipartBody(parts).size();
  parts[2].content.assign(size - overhead, 'z');
  std::string body = MultipartBody(parts);
  EXPECT_EQ(body.size(), size);
  return body;
}

TEST_F(MultipartTest, DeclaredLengthOverTheLimitIsRefused) {
  DirWatch watch(tmpdir_);
  // One byte more than 32 * 1024 * 1024 = 33554432, the largest body the next test sees accepted.
  HttpResponse r = PostMultipart(port(), BodyOfSize(33554433));
  EXPECT_TRUE(IsSingleError(r, 422, "failed to parse multipart form, request body too large"));
  std::vector<std::string> created, deleted;
  watch.Drain(&created, &deleted);
  EXPECT_TRUE(created.empty());
}

TEST_F(MultipartTest, AnUploadAtTheLimitGoesThroughATemporaryFileThatIsRemoved) {
  DirWatch watch(tmpdir_);
  HttpResponse r = PostMultipart(port(), BodyOfSize(33554432));
  // The upload reached the variables (and failed coercion there).
  EXPECT_EQ(r.status, 422) << r.body.substr(0, 500);
  EXPECT_NE(r.body.find("GRAPHQL_VALIDATION_FAILED"), std::string::npos) << r.body.substr(0, 500);
  std::vector<std::string> created, deleted;
  // Drain does not wait, so the file must already be gone by the time the reply has arrived.
  watch.Drain(&created, &deleted);
  ASSERT_EQ(created.size(), 1u) << "no temporary file was made in TMPDIR";
  // Comparing the names shows that the file removed is the very one that was created.
  EXPECT_EQ(deleted, created);
  EXPECT_TRUE(fs::is_empty(tmpdir_));

  // Just below the limit the upload stays in memory.
  r = PostMultipart(port(), BodyOfSize(33554431));
  EXPECT_EQ(r.status, 422);
  // Cleared because Drain appends; otherwise the first upload's file would still be counted here.
  created.clear();
  deleted.clear();
  watch.Drain(&created, &deleted);
  EXPECT_TRUE(created.empty());
}

// A server whose TMPDIR names no directory cannot make temporary files.
class MultipartNoTmpDirTest : public SharedServerTest {
 public:
  static void SetUpTestSuite() { StartServer({{"TMPDIR", "/nonexistent/att-e2e-tmp"}}); }
  static void TearDownTestSuite() { StopServer(); }
};

TEST_F(MultipartNoTmpDirTest, LargeUploadFailsToCreateItsTemporaryFile) {
  // The same size that goes through a temporary file in the suite above, so this request has to
  // make one. Key 0 is the name BodyOfSize gives its file part.
  EXPECT_TRUE(IsSingleError(PostMultipart(port(), BodyOfSize(33554432)), 422,
                            "failed to create temp file for key 0"));
  // Smaller uploads do not need one.
  HttpResponse r = PostParts(port(), {{"operations", kUploadOperation},
                                      {"map", R"({"0":["variables.f"]})"},
                                      {"0", "small", "s.txt"}});
  // The coercion failure again shows that the small file reached the variables, even with no
  // usable TMPDIR.
  EXPECT_EQ(r.status, 422);
  EXPECT_NE(r.body.find("GRAPHQL_VALIDATION_FAILED"), std::string::npos) << r.body;
}

}  // namespace
}  // namespace att::e2e
