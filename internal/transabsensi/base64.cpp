#include "internal/transabsensi/base64.h"

#include <array>
#include <cstdint>

namespace att::base64 {
namespace {

constexpr uint8_t kInvalid = 0xff;

constexpr std::array<uint8_t, 256> MakeDecodeMap() {
  std::array<uint8_t, 256> map{};
  for (auto& v : map) v = kInvalid;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) map[static_cast<uint8_t>(kAlphabet[i])] = i;
  return map;
}

constexpr std::array<uint8_t, 256> kDecodeMap = MakeDecodeMap();

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

Error Corrupt(size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

// Works one quantum (up to four alphabet characters) at a time. The offsets reported for
// truncated or badly padded input are part of the contract, so the arithmetic below is
// deliberate even where it looks odd (a quantum cut short reports `si - j`, which counts
// skipped line breaks as part of the quantum). Runs of whole quanta of four alphabet
// characters (nearly all of a photo) take a fast loop first; everything else, one quantum
// at a time, the careful one.
Result<std::string> DecodeStd(std::string_view src) {
  std::string out;
  out.resize(src.size() / 4 * 3 + 3);
  char* const dst = out.data();
  size_t o = 0;
  size_t si = 0;
  const auto* in8 = reinterpret_cast<const uint8_t*>(src.data());
  auto finish = [&]() -> Result<std::string> {
    out.resize(o);
    return {std::move(out), std::nullopt};
  };
  while (si < src.size()) {
    while (src.size() - si >= 4) {
      const uint8_t a = kDecodeMap[in8[si]], b = kDecodeMap[in8[si + 1]],
                    c = kDecodeMap[in8[si + 2]], d = kDecodeMap[in8[si + 3]];
      if ((a | b | c | d) & 0x80) break;  // not four alphabet characters
      const uint32_t val = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
      dst[o] = static_cast<char>(val >> 16);
      dst[o + 1] = static_cast<char>(val >> 8);
      dst[o + 2] = static_cast<char>(val);
      o += 3;
      si += 4;
    }
    if (si == src.size()) break;
    uint8_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    Err trailing;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        if (j == 0) return finish();
        // Padding is mandatory, so any quantum cut short by the end is an error.
        return {std::nullopt, Corrupt(si - j)};
      }
      const char in = src[si];
      ++si;
      const uint8_t v = kDecodeMap[static_cast<uint8_t>(in)];
      if (v != kInvalid) {
        dbuf[j] = v;
        continue;
      }
      if (IsLineBreak(in)) {
        --j;
        continue;
      }
      if (in != '=') return {std::nullopt, Corrupt(si - 1)};
      // Padding: only after two or three characters of a quantum.
      if (j < 2) return {std::nullopt, Corrupt(si - 1)};
      if (j == 2) {
        while (si < src.size() && IsLineBreak(src[si])) ++si;
        if (si == src.size()) return {std::nullopt, Corrupt(src.size())};
        if (src[si] != '=') return {std::nullopt, Corrupt(si - 1)};
        ++si;
      }
      while (si < src.size() && IsLineBreak(src[si])) ++si;
      if (si < src.size()) trailing = Corrupt(si);
      dlen = j;
      break;
    }
    const uint32_t val = uint32_t{dbuf[0]} << 18 | uint32_t{dbuf[1]} << 12 |
                         uint32_t{dbuf[2]} << 6 | uint32_t{dbuf[3]};
    dst[o++] = static_cast<char>(val >> 16);
    if (dlen >= 3) dst[o++] = static_cast<char>(val >> 8);
    if (dlen == 4) dst[o++] = static_cast<char>(val);
    if (trailing) return {std::nullopt, std::move(trailing)};
  }
  return finish();
}

}  // namespace att::base64
