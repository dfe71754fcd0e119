// The interactive GraphQL page served at "/", and the four files it loads (React,
// ReactDOM and the IDE's script and style sheet, at pinned versions).
//
// The page names each file with a subresource-integrity hash, so the browser runs only
// the exact bytes it expects, wherever they come from. Where from is the setting
// `playgroundAssets`, read at each request (a change of config.yaml applies to the next
// page and file requested):
//
//   "cdn", unset or empty   the public content-delivery network, https://cdn.jsdelivr.net/npm
//   "local"                 this server, at /playground-assets/ + the same path the
//                           network uses ("react@18.2.0/umd/react.production.min.js")
//   anything else           as "cdn"; WarnOnUnknownAssetSource logs it (call it at start)
//
// The values are compared exactly ("Local" is unknown). With "cdn" the page is the one this
// server has always sent, and the file routes answer 404 "404 page not found" as the router
// does for a path it does not know, whatever the method.
//
// The files are those of the npm packages, kept in assets/playground/ and built into the
// binary, so there is no folder to install or to find at run time, and no request input
// ever reaches a file-system path: each file is one fixed route of its own. With "local"
// a file route answers GET and HEAD with the file, its media type, "Cache-Control: public,
// max-age=31536000, immutable" (the path carries the version) and an ETag (its integrity
// hash in quotes); If-None-Match answers 304 and If-Match 412 as RFC 9110 describes. Range
// is ignored (the whole file, 200). Other methods get 405 with "Allow: GET, HEAD".
//
//   endpoint::WarnOnUnknownAssetSource();   // after config::Load()
//   router.Handle(http::method::kAll, "/", endpoint::PlaygroundPage("GraphQL playground",
//   "/query")); for (const endpoint::PlaygroundAsset& a : endpoint::PlaygroundAssets())
//     router.Handle(http::method::kAll, a.route, endpoint::ServePlaygroundAsset(a));
#ifndef ATT_GRAPH_ENDPOINT_PLAYGROUND_H_
#define ATT_GRAPH_ENDPOINT_PLAYGROUND_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pkg/http/message.h"

namespace att::endpoint {

inline constexpr std::string_view kAssetSourceKey = "playgroundAssets";

enum class AssetSource { kCdn, kLocal };

// "cdn" and "" give kCdn, "local" gives kLocal, anything else nullopt.
std::optional<AssetSource> ParseAssetSource(std::string_view value);

// The setting now; an unknown value counts as kCdn.
AssetSource CurrentAssetSource();

// Logs `playgroundAssets "<value>" is not "cdn" or "local"; using "cdn"` when the setting
// is unknown, and nothing otherwise. The value is quoted by log::Quote (no value can break
// the line) and cut after its first 64 bytes (then "..." follows the quote): it is the
// operator's, but a long one must not fill the log.
void WarnOnUnknownAssetSource();

// One of the files the page loads, as built into the binary.
struct PlaygroundAsset {
  std::string_view path;          // "react@18.2.0/umd/react.production.min.js"
  std::string_view route;         // "/playground-assets/" + path
  std::string_view content_type;  // "text/javascript; charset=utf-8", "text/css; ..."
  std::string_view integrity;     // "sha384-<base64>", as the page names it
  std::string_view content;       // the file's bytes
};

// The four files, in the order the page names them.
std::span<const PlaygroundAsset> PlaygroundAssets();

// Renders the page for `source`; the values are escaped for the HTML or JavaScript
// context they stand in.
std::string RenderPlaygroundPage(std::string_view title, std::string_view endpoint,
                                 AssetSource source = AssetSource::kCdn);

// A handler for every method: writes the page for CurrentAssetSource() (both are rendered
// once, here) with status 200 and "Content-Type: text/html; charset=UTF-8". The request is
// not read.
http::Handler PlaygroundPage(std::string_view title, std::string_view endpoint);

// The handler of `asset`'s route (see the top of this file). `asset` must outlive it, as
// the entries of PlaygroundAssets() do.
http::Handler ServePlaygroundAsset(const PlaygroundAsset& asset);

}  // namespace att::endpoint

#endif  // ATT_GRAPH_ENDPOINT_PLAYGROUND_H_
