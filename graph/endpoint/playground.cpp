#include "graph/endpoint/playground.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <vector>

#include "pkg/config/config.h"
#include "pkg/http/fileserver.h"
#include "pkg/log/log.h"

// clang-format off
// The files, each as: the name used in code, its path (under the network's /npm/, under
// /playground-assets/ and under assets/playground/), its media type and the integrity hash
// the page names. The paths must be literals: they are also spelled in the assembler
// directives that build the files into the binary.
#define ATT_PLAYGROUND_FILES(X)                                                          \
  X(react, "react@18.2.0/umd/react.production.min.js", "text/javascript; charset=utf-8", \
    "sha384-tMH8h3BGESGckSAVGZ82T9n90ztNXxvdwvdM6UoR56cYcf+0iGXBliJ29D+wZ/x8")           \
  X(react_dom, "react-dom@18.2.0/umd/react-dom.production.min.js",                       \
    "text/javascript; charset=utf-8",                                                    \
    "sha384-bm7MnzvK++ykSwVJ2tynSE5TRdN+xL418osEVF2DE/L/gfWHj91J2Sphe582B1Bh")           \
  X(ide_css, "graphiql@3.0.6/graphiql.min.css", "text/css; charset=utf-8",               \
    "sha384-yz3/sqpuplkA7msMo0FE4ekg0xdwdvZ8JX9MVZREsxipqjU4h8IRfmAMRcb1QpUy")           \
  X(ide_js, "graphiql@3.0.6/graphiql.min.js", "text/javascript; charset=utf-8",          \
    "sha384-Sntd+AoO/Fp2wXBOr+uLca2KhF+tmz4821GENMGBejijmj12LZ8YQ01Lr7lNQC5z")

#define ATT_PLAYGROUND_ROUTE_PREFIX "/playground-assets/"

// Each file becomes a pair of symbols around its bytes in the read-only data. The
// directory comes from the build (ATT_PLAYGROUND_ASSET_DIR, an absolute path), which also
// rebuilds this file when one of them changes: the compiler's dependency list does not see
// files the assembler reads.
#define ATT_EMBED(name, path, type, sri)                          \
  asm(".pushsection .rodata\n"                                    \
      ".balign 16\n"                                              \
      ".globl att_playground_" #name "_begin\n"                   \
      ".hidden att_playground_" #name "_begin\n"                  \
      "att_playground_" #name "_begin:\n"                         \
      ".incbin \"" ATT_PLAYGROUND_ASSET_DIR "/" path "\"\n"       \
      ".globl att_playground_" #name "_end\n"                     \
      ".hidden att_playground_" #name "_end\n"                    \
      "att_playground_" #name "_end:\n"                           \
      ".popsection\n");                                           \
  extern "C" __attribute__((visibility("hidden"))) const char     \
      att_playground_##name##_begin[],                            \
      att_playground_##name##_end[];

ATT_PLAYGROUND_FILES(ATT_EMBED)
#undef ATT_EMBED
// clang-format on

namespace att::endpoint {
namespace {

#define ATT_ENTRY(name, path, type, sri)                                             \
  PlaygroundAsset{path, ATT_PLAYGROUND_ROUTE_PREFIX path, type, sri,                 \
                  std::string_view(att_playground_##name##_begin,                    \
                                   static_cast<size_t>(att_playground_##name##_end - \
                                                       att_playground_##name##_begin))},

// Built at first use: the sizes are not constants the compiler can know.
std::span<const PlaygroundAsset> Assets() {
  static const std::array assets = {ATT_PLAYGROUND_FILES(ATT_ENTRY)};
  return assets;
}

#undef ATT_ENTRY

// Positions in Assets().
enum AssetIndex { kReact, kReactDom, kIdeCss, kIdeJs };

constexpr std::string_view kCdn = "https://cdn.jsdelivr.net/npm";
// The prefix without its last "/": the page joins base and path with one.
constexpr std::string_view kLocalBase = "/playground-assets";
static_assert(std::string_view(ATT_PLAYGROUND_ROUTE_PREFIX) == "/playground-assets/");

// How much of an unknown setting the start-up warning quotes.
constexpr size_t kMaxQuotedSetting = 64;

std::string EscapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JavaScript string literal that stays inert inside a <script> element.
std::string JsString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '<':
        out += "\\u003C";
        break;
      case '>':
        out += "\\u003E";
        break;
      case '&':
        out += "\\u0026";
        break;
      case '\'':
        out += "\\u0027";
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// Whether an If-Match or If-None-Match list names `etag` (a quoted entity tag) or is "*".
// Weak comparison ignores the W/ prefix; strong comparison lets no weak tag match. A list
// that does not parse matches from what was read before the fault.
bool ListMatches(const std::vector<std::string_view>& fields, std::string_view etag, bool weak) {
  for (std::string_view list : fields) {
    size_t i = 0;
    while (i < list.size()) {
      char c = list[i];
      if (c == ' ' || c == '\t' || c == ',') {
        ++i;
        continue;
      }
      if (c == '*') return true;
      bool is_weak = list.substr(i, 2) == "W/";
      if (is_weak) i += 2;
      if (i >= list.size() || list[i] != '"') break;
      size_t close = list.find('"', i + 1);
      if (close == std::string_view::npos) break;
      if ((weak || !is_weak) && list.substr(i, close + 1 - i) == etag) return true;
      i = close + 1;
    }
  }
  return false;
}

}  // namespace

std::optional<AssetSource> ParseAssetSource(std::string_view value) {
  if (value.empty() || value == "cdn") return AssetSource::kCdn;
  if (value == "local") return AssetSource::kLocal;
  return std::nullopt;
}

AssetSource CurrentAssetSource() {
  return ParseAssetSource(config::Data.Get(kAssetSourceKey)).value_or(AssetSource::kCdn);
}

void WarnOnUnknownAssetSource() {
  std::string value = config::Data.Get(kAssetSourceKey);
  if (ParseAssetSource(value)) return;
  std::string quoted = log::Quote(std::string_view(value).substr(0, kMaxQuotedSetting));
  if (value.size() > kMaxQuotedSetting) quoted += "...";
  log::Printf("{} {} is not \"cdn\" or \"local\"; using \"cdn\"", kAssetSourceKey, quoted);
}

std::span<const PlaygroundAsset> PlaygroundAssets() { return Assets(); }

std::string RenderPlaygroundPage(std::string_view title, std::string_view endpoint,
                                 AssetSource source) {
  const std::string_view base = source == AssetSource::kLocal ? kLocalBase : kCdn;
  std::span<const PlaygroundAsset> assets = Assets();
  auto src = [&](AssetIndex i) { return fmt::format("{}/{}", base, assets[i].path); };
  return fmt::format(
      R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{title}</title>
  <style>
    html, body {{ height: 100%; margin: 0; width: 100%; overflow: hidden; }}
    #graphiql {{ height: 100vh; }}
  </style>
  <script src="{react}" integrity="{react_sri}" crossorigin="anonymous"></script>
  <script src="{react_dom}" integrity="{react_dom_sri}" crossorigin="anonymous"></script>
  <link rel="stylesheet" href="{ide_css}" integrity="{ide_css_sri}" crossorigin="anonymous">
</head>
<body>
  <div id="graphiql">Loading...</div>
  <script src="{ide_js}" integrity="{ide_js_sri}" crossorigin="anonymous"></script>
  <script>
    const endpoint = {endpoint};
    const url = location.protocol + "//" + location.host + endpoint;
    const wsProtocol = location.protocol === "https:" ? "wss:" : "ws:";
    const subscriptionUrl = wsProtocol + "//" + location.host + endpoint;
    const fetcher = GraphiQL.createFetcher({{ url, subscriptionUrl }});
    ReactDOM.createRoot(document.getElementById("graphiql")).render(
      React.createElement(GraphiQL, {{
        fetcher,
        isHeadersEditorEnabled: true,
        shouldPersistHeaders: true,
      }})
    );
  </script>
</body>
</html>
)",
      fmt::arg("title", EscapeHtml(title)), fmt::arg("react", src(kReact)),
      fmt::arg("react_sri", assets[kReact].integrity), fmt::arg("react_dom", src(kReactDom)),
      fmt::arg("react_dom_sri", assets[kReactDom].integrity), fmt::arg("ide_css", src(kIdeCss)),
      fmt::arg("ide_css_sri", assets[kIdeCss].integrity), fmt::arg("ide_js", src(kIdeJs)),
      fmt::arg("ide_js_sri", assets[kIdeJs].integrity), fmt::arg("endpoint", JsString(endpoint)));
}

http::Handler PlaygroundPage(std::string_view title, std::string_view endpoint) {
  struct Pages {
    std::string cdn, local;
  };
  auto pages = std::make_shared<const Pages>(
      Pages{RenderPlaygroundPage(title, endpoint, AssetSource::kCdn),
            RenderPlaygroundPage(title, endpoint, AssetSource::kLocal)});
  return [pages](http::Request&, http::Response& resp) {
    resp.status = 200;
    resp.headers.Set("Content-Type", "text/html; charset=UTF-8");
    resp.body = CurrentAssetSource() == AssetSource::kLocal ? pages->local : pages->cdn;
  };
}

http::Handler ServePlaygroundAsset(const PlaygroundAsset& asset) {
  auto etag = std::make_shared<const std::string>(fmt::format("\"{}\"", asset.integrity));
  return [&asset, etag](http::Request& req, http::Response& resp) {
    if (CurrentAssetSource() != AssetSource::kLocal) {
      http::WriteTextError(resp, 404, "404 page not found");
      return;
    }
    const bool head = req.method == "HEAD";
    if (!head && req.method != "GET") {
      resp.status = 405;
      resp.headers.Set("Allow", "GET, HEAD");
      return;
    }
    if (req.headers.Has("If-Match") &&
        !ListMatches(req.headers.Values("If-Match"), *etag, /*weak=*/false)) {
      resp.status = 412;
      return;
    }
    resp.headers.Set("Cache-Control", "public, max-age=31536000, immutable");
    resp.headers.Set("ETag", *etag);
    if (ListMatches(req.headers.Values("If-None-Match"), *etag, /*weak=*/true)) {
      resp.status = 304;
      return;
    }
    resp.status = 200;
    resp.headers.Set("Content-Type", asset.content_type);
    resp.headers.Set("X-Content-Type-Options", "nosniff");
    if (head) {
      resp.headers.Set("Content-Length", std::to_string(asset.content.size()));
    } else {
      resp.body.assign(asset.content);
    }
  };
}

}  // namespace att::endpoint
