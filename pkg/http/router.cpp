/*
 * Stores route patterns in a trie with one level per path segment and finds the handler for a
 * request by walking it. Handle splits a pattern at each "/" and puts the handler on the node
 * where it ends. Serve turns the method into a bit, lets RoutingPath choose between the decoded
 * and the raw path, and has Find backtrack through the trie while it collects parameter values by
 * position. Those values are paired with names only once a node is found, because patterns of
 * different shape may share parameter nodes.
 */
#include "pkg/http/router.h"

#include <array>
#include <bit>
#include <stdexcept>
#include <string>
#include <utility>

namespace att::http {
namespace {

// The index of a name is its bit number in MethodMask and its slot in Node::handlers, so the order
// must follow the constants in namespace method: "GET" is at index 2 and kGet is 1u << 2.
constexpr std::array<std::string_view, 9> kMethodNames = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};

// Parameters of one pattern; matching collects their values in a fixed array.
constexpr size_t kMaxParams = 32;

// Whether the canonical path encoding escapes `c`: everything but letters, digits and
// "-_.~$&+,/:;=@".
bool EscapedInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return false;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
      return false;
    default:
      return true;
  }
}

// Whether `raw` is exactly the canonical encoding of `decoded` (upper-case escapes for
// the characters that need one, nothing else escaped).
bool IsCanonicalEncoding(std::string_view decoded, std::string_view raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t j = 0;
  // `j` walks `raw` in step with `decoded`. For "a b" and "a%20b" it goes 0, 1, 4, 5 and the
  // result is true; for "a/b" and "a%2Fb" the "/" meets a "%" and the result is false.
  for (unsigned char c : decoded) {
    if (EscapedInPath(c)) {
      if (j + 3 > raw.size() || raw[j] != '%' || raw[j + 1] != kHex[c >> 4] ||
          raw[j + 2] != kHex[c & 15]) {
        return false;
      }
      j += 3;
    } else {
      if (j >= raw.size() || static_cast<unsigned char>(raw[j]) != c) return false;
      ++j;
    }
  }
  return j == raw.size();
}

// Looks at the two ends only: "{}" and "{x}{y}" pass too, and Handle refuses them by their names.
bool IsParamSegment(std::string_view seg) {
  return seg.size() >= 2 && seg.front() == '{' && seg.back() == '}';
}

void Send404(Response& res) {
  res.status = 404;
  res.headers.Set("Content-Type", "text/plain; charset=utf-8");
  res.headers.Set("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found\n";
}

void Send405(Response& res) {
  res.status = 405;
  res.body.clear();
}

}  // namespace

MethodMask MethodBit(std::string_view name) {
  for (size_t i = 0; i < kMethodNames.size(); ++i) {
    if (kMethodNames[i] == name) return static_cast<MethodMask>(1u << i);
  }
  return 0;
}

std::string_view RoutingPath(const Request& req) {
  if (req.raw_path.find('%') == std::string::npos) return req.path;
  return IsCanonicalEncoding(req.path, req.raw_path) ? std::string_view(req.path)
                                                     : std::string_view(req.raw_path);
}

struct Router::Node {
  // Literal children, few per node, so a linear scan beats any map.
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> literals;
  // One child serves every parameter at this place, whatever its name, so names are kept on the
  // node that ends the route.
  std::unique_ptr<Node> param;
  // The route ending here, if any.
  MethodMask methods = 0;
  // Indexed by method bit number; a slot is filled only if its bit is set in `methods`.
  std::array<Handler, 9> handlers;
  std::vector<std::string> param_names;
};

namespace {

// `values` are views into the routed path, and an abandoned branch may leave some behind.
// `path_matched` stays set once any route fits the path, which decides between 405 and 404.
struct MatchState {
  MethodMask method;
  std::array<std::string_view, kMaxParams> values;
  bool path_matched = false;
};

}  // namespace

// Matches the segment that starts `rest` and everything after it below `node`; a literal
// child is tried before the parameter child, and a route that lacks the method does not
// end the search (another branch may serve it).
static const Router::Node* Find(const Router::Node* node, std::string_view rest, size_t depth,
                                MatchState& st) {
  size_t slash = rest.find('/');
  bool last = slash == std::string_view::npos;
  std::string_view seg = last ? rest : rest.substr(0, slash);
  // "x/" gives the segment "x" and then an empty last one, which keeps "/x" and "/x/" apart.
  std::string_view next = last ? std::string_view() : rest.substr(slash + 1);

  auto at_end = [&](const Router::Node* n) -> const Router::Node* {
    // No methods means the node is only a step towards longer routes.
    if (n->methods == 0) return nullptr;
    st.path_matched = true;
    return (n->methods & st.method) ? n : nullptr;
  };

  for (const auto& [text, child] : node->literals) {
    if (text != seg) continue;
    const Router::Node* found = last ? at_end(child.get()) : Find(child.get(), next, depth, st);
    if (found) return found;
    // Handle creates one literal child per text, so no other can match; the parameter child is
    // still tried.
    break;
  }
  if (node->param && depth < kMaxParams && !(last && seg.empty())) {
    st.values[depth] = seg;
    const Router::Node* child = node->param.get();
    const Router::Node* found = last ? at_end(child) : Find(child, next, depth + 1, st);
    if (found) return found;
  }
  return nullptr;
}

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;

void Router::Handle(MethodMask methods, std::string_view pattern, Handler handler) {
  auto invalid = [&](std::string_view why) {
    throw std::invalid_argument("router: pattern \"" + std::string(pattern) +
                                "\": " + std::string(why));
  };
  methods &= method::kAll;
  if (methods == 0) invalid("no method");
  if (pattern.empty() || pattern[0] != '/') invalid("must start with \"/\"");
  if (!handler) invalid("no handler");

  // Nodes are created during the walk, so a pattern refused halfway leaves some behind; without
  // methods they match nothing.
  Node* node = root_.get();
  std::vector<std::string> names;
  std::string_view rest = pattern.substr(1);
  for (;;) {
    size_t slash = rest.find('/');
    std::string_view seg = slash == std::string_view::npos ? rest : rest.substr(0, slash);
    if (IsParamSegment(seg)) {
      std::string name(seg.substr(1, seg.size() - 2));
      if (name.empty() || name.find_first_of("{}") != std::string::npos) {
        invalid("bad parameter name");
      }
      for (const auto& n : names) {
        if (n == name) invalid("repeated parameter \"" + name + "\"");
      }
      names.push_back(std::move(name));
      if (names.size() > kMaxParams) invalid("too many parameters");
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
    } else {
      if (seg.find_first_of("{}") != std::string_view::npos) {
        invalid("a parameter must be a whole segment");
      }
      Node* child = nullptr;
      for (auto& [text, c] : node->literals) {
        if (text == seg) child = c.get();
      }
      if (child == nullptr) {
        node->literals.emplace_back(std::string(seg), std::make_unique<Node>());
        child = node->literals.back().second.get();
      }
      node = child;
    }
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }

  // Names are shared by all methods of a node, so GET "/a/{x}" and POST "/a/{y}" clash.
  if (node->methods != 0 && node->param_names != names) {
    invalid("parameter names differ from an earlier pattern of the same shape");
  }
  node->param_names = std::move(names);
  node->methods |= methods;
  for (size_t i = 0; i < node->handlers.size(); ++i) {
    if (methods & (1u << i)) node->handlers[i] = handler;
  }
}

void Router::Serve(Request& req, Response& res) const {
  MatchState st;
  st.method = MethodBit(req.method);
  // Must come before the handler lookup: countr_zero of a 16-bit zero is 16, past the nine slots.
  if (st.method == 0) return Send405(res);
  std::string_view path = RoutingPath(req);
  if (path.empty() || path[0] != '/') return Send404(res);
  const Node* node = Find(root_.get(), path.substr(1), 0, st);
  if (node == nullptr) return st.path_matched ? Send405(res) : Send404(res);
  req.params.clear();
  req.params.reserve(node->param_names.size());
  for (size_t i = 0; i < node->param_names.size(); ++i) {
    req.params.emplace_back(node->param_names[i], std::string(st.values[i]));
  }
  // Exactly one bit is set, so its position is the slot: GET, 1 << 2, gives 2. Find returns only
  // nodes that have this bit.
  node->handlers[std::countr_zero(st.method)](req, res);
}

Handler Router::AsHandler() const {
  return [this](Request& req, Response& res) { Serve(req, res); };
}

Handler Chain(std::vector<Middleware> middleware, Handler handler) {
  // Wrapping runs from last to first, so the first element is applied last and ends up outside.
  for (auto it = middleware.rbegin(); it != middleware.rend(); ++it) {
    handler = (*it)(std::move(handler));
  }
  return handler;
}

}  // namespace att::http
