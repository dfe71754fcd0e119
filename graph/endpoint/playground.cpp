#include "graph/endpoint/playground.h"

#include <fmt/format.h>

#include <memory>

namespace att::endpoint {
namespace {

// Subresource-integrity hashes of the exact files the page loads; they are fixed by the
// versions below.
constexpr std::string_view kIdeVersion = "3.0.6";
constexpr std::string_view kReactVersion = "18.2.0";
constexpr std::string_view kIdeJsSri =
    "sha384-Sntd+AoO/Fp2wXBOr+uLca2KhF+tmz4821GENMGBejijmj12LZ8YQ01Lr7lNQC5z";
constexpr std::string_view kIdeCssSri =
    "sha384-yz3/sqpuplkA7msMo0FE4ekg0xdwdvZ8JX9MVZREsxipqjU4h8IRfmAMRcb1QpUy";
constexpr std::string_view kReactSri =
    "sha384-tMH8h3BGESGckSAVGZ82T9n90ztNXxvdwvdM6UoR56cYcf+0iGXBliJ29D+wZ/x8";
constexpr std::string_view kReactDomSri =
    "sha384-bm7MnzvK++ykSwVJ2tynSE5TRdN+xL418osEVF2DE/L/gfWHj91J2Sphe582B1Bh";
constexpr std::string_view kCdn = "https://cdn.jsdelivr.net/npm";

std::string EscapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A JavaScript string literal that stays inert inside a <script> element.
std::string JsString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\u003C"; break;
      case '>': out += "\\u003E"; break;
      case '&': out += "\\u0026"; break;
      case '\'': out += "\\u0027"; break;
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

}  // namespace

std::string RenderPlaygroundPage(std::string_view title, std::string_view endpoint) {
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
  <script src="{cdn}/react@{react}/umd/react.production.min.js" integrity="{react_sri}" crossorigin="anonymous"></script>
  <script src="{cdn}/react-dom@{react}/umd/react-dom.production.min.js" integrity="{react_dom_sri}" crossorigin="anonymous"></script>
  <link rel="stylesheet" href="{cdn}/graphiql@{ide}/graphiql.min.css" integrity="{ide_css_sri}" crossorigin="anonymous">
</head>
<body>
  <div id="graphiql">Loading...</div>
  <script src="{cdn}/graphiql@{ide}/graphiql.min.js" integrity="{ide_js_sri}" crossorigin="anonymous"></script>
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
      fmt::arg("title", EscapeHtml(title)), fmt::arg("cdn", kCdn), fmt::arg("react", kReactVersion),
      fmt::arg("ide", kIdeVersion), fmt::arg("react_sri", kReactSri),
      fmt::arg("react_dom_sri", kReactDomSri), fmt::arg("ide_css_sri", kIdeCssSri),
      fmt::arg("ide_js_sri", kIdeJsSri), fmt::arg("endpoint", JsString(endpoint)));
}

http::Handler PlaygroundPage(std::string_view title, std::string_view endpoint) {
  auto page = std::make_shared<const std::string>(RenderPlaygroundPage(title, endpoint));
  return [page](http::Request&, http::Response& resp) {
    resp.status = 200;
    resp.headers.Set("Content-Type", "text/html; charset=UTF-8");
    resp.body = *page;
  };
}

}  // namespace att::endpoint
