// libFuzzer target: the server's route table (server/) served arbitrary requests. An
// input is a method name, a line feed, then the request-target. The target is split and
// percent-decoded by the HTTP server's own code (pkg/http/request_target.h); the server
// answers 400 itself for a target that does not split or decode, so such inputs are
// skipped. Every outcome is checked against a direct reading of the route table: "/" and
// "/query" for every method, GET "/img/{typeAbsensi}/{subfolder}/{imgname}" with a
// non-empty last segment, 405 for an unknown method or a path whose route lacks the
// method, 404 for the rest (a path that does not start with "/" included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/http/request_target.h"
#include "pkg/http/router.h"

namespace {

namespace http = att::http;

void Check(bool ok) {
  if (!ok) std::abort();
}

enum Route { kNone, kPlayground, kQuery, kPhoto };

struct Served {
  Route route = kNone;
};

thread_local Served* current = nullptr;

http::Handler Mark(Route r) {
  return [r](http::Request&, http::Response& res) {
    current->route = r;
    res.status = 200;
  };
}

const http::Router& TheRouter() {
  static const http::Router* router = [] {
    auto* r = new http::Router();
    r->Handle(http::method::kGet, "/img/{typeAbsensi}/{subfolder}/{imgname}", Mark(kPhoto));
    r->Handle(http::method::kAll, "/", Mark(kPlayground));
    r->Handle(http::method::kAll, "/query", Mark(kQuery));
    return r;
  }();
  return *router;
}

std::vector<std::string_view> Segments(std::string_view path) {
  std::vector<std::string_view> out;
  path.remove_prefix(1);
  for (;;) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    path.remove_prefix(slash + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return 0;

  http::Request req;
  req.method.assign(input.substr(0, nl));
  req.target.assign(input.substr(nl + 1));
  if (!http::server_internal::ReadTarget(req)) return 0;
  req.params = {{"stale", "value"}};

  Served served;
  current = &served;
  http::Response res;
  TheRouter().Serve(req, res);
  current = nullptr;

  std::string_view path = http::RoutingPath(req);
  Check(path == req.path || path == req.raw_path);

  // What the table says.
  Route want = kNone;
  bool path_known = false;
  if (!path.empty() && path[0] == '/') {
    std::vector<std::string_view> seg = Segments(path);
    if (path == "/") {
      want = kPlayground;
    } else if (path == "/query") {
      want = kQuery;
    } else if (seg.size() == 4 && seg[0] == "img" && !seg[3].empty()) {
      path_known = true;
      if (req.method == "GET") want = kPhoto;
    }
    if (want != kNone) path_known = true;
  }
  if (http::MethodBit(req.method) == 0) {
    want = kNone;
    path_known = true;  // 405 before the path is looked at
  }

  Check(served.route == want);
  if (want != kNone) {
    Check(res.status == 200);
    if (want == kPhoto) {
      std::vector<std::string_view> seg = Segments(path);
      Check(req.params.size() == 3);
      Check(req.params[0].first == "typeAbsensi" && req.params[0].second == seg[1]);
      Check(req.params[1].first == "subfolder" && req.params[1].second == seg[2]);
      Check(req.params[2].first == "imgname" && req.params[2].second == seg[3]);
      Check(req.Param("imgname") == seg[3]);
    } else {
      Check(req.params.empty());
    }
  } else if (path_known) {
    Check(res.status == 405 && res.body.empty());
  } else {
    Check(res.status == 404 && res.body == "404 page not found\n");
  }
  return 0;
}
