#include "internal/staff/quote.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "lib/graphql/text/escape.h"

namespace att::staff {
namespace {

struct Range {
  uint32_t lo, hi;
};

// Sorted, disjoint ranges of code points (from U+0080 up) that must be escaped.
constexpr Range kNonPrintable[] = {
#include "internal/staff/nonprint_ranges.inc"
};

bool IsPrintable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7f;
  auto it = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), cp,
                             [](uint32_t v, const Range& r) { return v < r.lo; });
  if (it == std::begin(kNonPrintable)) return true;
  --it;
  return cp > it->hi;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  text::AppendQuoted(out, s, IsPrintable);
  return out;
}

}  // namespace att::staff
