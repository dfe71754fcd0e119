// Fuzz target for the base64 decoders: they must never crash, and what they accept or
// refuse must be consistent. For the standard alphabet (the selfie's): accepted input is,
// apart from line breaks, a canonical encoding of the output except possibly for unused
// low bits; a refusal names an offset inside the input (or its end); the check-only and
// the piecewise decoders (what the selfie store uses) agree with the whole decoder on
// every input: the same error, or the same bytes. For the URL alphabet (token segments):
// a refusal names an offset inside the input, an accepted input re-encodes to itself
// without its padding (but for unused low bits), and what the standard decoder accepts
// without line breaks the URL decoder accepts too, spelled in its alphabet, with the same
// bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "lib/graphql/text/base64.h"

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
void CheckPiecewise(std::string_view input, const att::text::Base64Decoded& whole, size_t piece) {
  std::string joined;
  const std::optional<size_t> err =
      att::text::DecodeStdTo(input, piece, [&](std::string_view bytes) {
        if (bytes.size() > std::max<size_t>(piece, 3)) std::abort();
        joined.append(bytes);
        return true;
      });
  if (err != whole.error) std::abort();
  if (!err && joined != whole.bytes) std::abort();
}

// The URL decoder on `input`; `std_result` is the standard decoder's on the same bytes.
void CheckUrl(std::string_view input, const att::text::Base64Decoded& std_result) {
  using att::text::Base64Alphabet;
  const att::text::Base64Decoded u = att::text::DecodeUrl(input);
  if (u.error) {
    if (!u.bytes.empty() || *u.error > input.size()) std::abort();
  } else {
    std::string_view unpadded = input;
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.remove_suffix(1);
    const std::string again = att::text::Base64Encode(u.bytes, Base64Alphabet::kUrl, false);
    if (again.size() != unpadded.size()) std::abort();
    size_t diff = 0;
    for (size_t i = 0; i < again.size(); ++i) diff += again[i] != unpadded[i];
    if (diff > 1) std::abort();
    const att::text::Base64Decoded round = att::text::DecodeUrl(again);
    if (round.error || round.bytes != u.bytes) std::abort();
  }
  // The same text in the other alphabet: where the standard decoder accepts it (and it has
  // no line breaks, which only the standard one skips), the URL decoder gives its bytes.
  if (std_result.error || input.find_first_of("\r\n-_") != std::string_view::npos) return;
  std::string translated(input);
  for (char& c : translated) c = c == '+' ? '-' : c == '/' ? '_' : c;
  const att::text::Base64Decoded t = att::text::DecodeUrl(translated);
  if (t.error || t.bytes != std_result.bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const att::text::Base64Decoded r = att::text::DecodeStd(input);
  CheckUrl(input, r);
  if (att::text::CheckStd(input) != r.error) std::abort();
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{4096}}) {
    CheckPiecewise(input, r, piece);
  }
  if (r.error) {
    if (!r.bytes.empty() || *r.error > size) std::abort();
    return 0;
  }
  std::string stripped;
  for (char c : input) {
    if (c != '\n' && c != '\r') stripped.push_back(c);
  }
  const std::string again = Encode(r.bytes);
  if (att::text::Base64Encode(r.bytes) != again) std::abort();
  if (again.size() != stripped.size()) std::abort();
  // Only the last character before the padding may differ (unused low bits).
  size_t diff = 0;
  for (size_t i = 0; i < again.size(); ++i) diff += again[i] != stripped[i];
  if (diff > 1) std::abort();
  const att::text::Base64Decoded round = att::text::DecodeStd(again);
  if (round.error || round.bytes != r.bytes) std::abort();
  return 0;
}
