// Fuzz target for the selfie base64 decoder: it must never crash, and what it accepts
// or refuses must be consistent. Accepted input is, apart from line breaks, a canonical
// encoding of the output except possibly for unused low bits; a refusal names an offset
// inside the input (or its end). The check-only and the piecewise decoders (what the
// selfie store uses) must agree with the whole decoder on every input: the same error,
// or the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "internal/transabsensi/base64.h"

namespace {

std::string Encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0);
    for (size_t k = 0; k < 4; ++k)
      out.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

// The piecewise decoder's output and error, with pieces of `piece` bytes.
void CheckPiecewise(std::string_view input, const att::Result<std::string>& whole, size_t piece) {
  std::string joined;
  const att::Err err = att::base64::DecodeStdTo(input, piece, [&](std::string_view bytes) {
    if (bytes.size() > std::max<size_t>(piece, 3)) std::abort();
    joined.append(bytes);
    return att::Err();
  });
  if (static_cast<bool>(err) != static_cast<bool>(whole.error)) std::abort();
  if (err) {
    if (err->message() != whole.error->message()) std::abort();
  } else if (joined != *whole.value) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const att::Result<std::string> r = att::base64::DecodeStd(input);
  const att::Err checked = att::base64::CheckStd(input);
  if (static_cast<bool>(checked) != static_cast<bool>(r.error)) std::abort();
  if (checked && checked->message() != r.error->message()) std::abort();
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}}) {
    CheckPiecewise(input, r, piece);
  }
  if (r.error) {
    if (r.value) std::abort();
    constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
    const std::string& msg = r.error->message();
    if (msg.compare(0, kPrefix.size(), kPrefix) != 0) std::abort();
    const unsigned long offset = std::strtoul(msg.c_str() + kPrefix.size(), nullptr, 10);
    if (offset > size) std::abort();
    return 0;
  }
  if (!r.value) std::abort();
  std::string stripped;
  for (char c : input) {
    if (c != '\n' && c != '\r') stripped.push_back(c);
  }
  const std::string again = Encode(*r.value);
  if (again.size() != stripped.size()) std::abort();
  // Only the last character before the padding may differ (unused low bits).
  size_t diff = 0;
  for (size_t i = 0; i < again.size(); ++i) diff += again[i] != stripped[i];
  if (diff > 1) std::abort();
  const att::Result<std::string> round = att::base64::DecodeStd(again);
  if (round.error || *round.value != *r.value) std::abort();
  return 0;
}
