#include "lib/graphql/text/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace att::text {
namespace {

constexpr uint8_t kInvalid = 0xff;
constexpr std::string_view kStdAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<uint8_t, 256> MakeDecodeMap(std::string_view alphabet) {
  std::array<uint8_t, 256> map{};
  for (auto& v : map) v = kInvalid;
  for (size_t i = 0; i < alphabet.size(); ++i) {
    map[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  }
  return map;
}

constexpr std::array<uint8_t, 256> kStdMap = MakeDecodeMap(kStdAlphabet);
constexpr std::array<uint8_t, 256> kUrlMap = MakeDecodeMap(kUrlAlphabet);

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

// What a decoding reads: the alphabet, and the two rules in which the standard form
// (photos, PEM bodies) and a token segment differ.
struct Dialect {
  const std::array<uint8_t, 256>& map;
  bool skip_line_breaks;  // line feeds and carriage returns anywhere are passed over
  // Padding mandatory. Otherwise the text carries none (DecodeUrl checks and cuts it off
  // first) and a last quantum of two or three characters is complete.
  bool padded;
};

constexpr Dialect kStdPadded{kStdMap, /*skip_line_breaks=*/true, /*padded=*/true};
constexpr Dialect kUrlUnpadded{kUrlMap, /*skip_line_breaks=*/false, /*padded=*/false};

// The one decoder, writing through `out`: Space() gives room for at least three more
// bytes (nullptr once the output has failed), Commit(n) takes the n bytes written there.
// Works one quantum (up to four alphabet characters) at a time. The offsets reported for
// truncated or badly padded input are part of the contract, so the arithmetic below is
// deliberate even where it looks odd (a quantum cut short reports `si - j`, which counts
// skipped line breaks as part of the quantum). Runs of whole quanta of four alphabet
// characters (nearly all of a photo) take a fast loop first; everything else, one quantum
// at a time, the careful one. Returns the input's fault, or nothing (also when the
// output failed; the output knows).
template <const Dialect& D, typename Out>
std::optional<size_t> DecodeQuanta(std::string_view src, Out& out) {
  const auto& map = D.map;
  size_t si = 0;
  const auto* in8 = reinterpret_cast<const uint8_t*>(src.data());
  while (si < src.size()) {
    size_t room = 0;
    char* dst = out.Space(room);
    if (dst == nullptr) return std::nullopt;
    size_t o = 0;
    while (src.size() - si >= 4 && room - o >= 3) {
      const uint8_t a = map[in8[si]], b = map[in8[si + 1]], c = map[in8[si + 2]],
                    d = map[in8[si + 3]];
      if ((a | b | c | d) & 0x80) break;  // not four alphabet characters
      const uint32_t val = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
      dst[o] = static_cast<char>(val >> 16);
      dst[o + 1] = static_cast<char>(val >> 8);
      dst[o + 2] = static_cast<char>(val);
      o += 3;
      si += 4;
    }
    if (si == src.size()) {
      out.Commit(o);
      break;
    }
    if (room - o < 3) {  // out of room, not of whole quanta
      out.Commit(o);
      continue;
    }
    uint8_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    std::optional<size_t> trailing;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        // A quantum cut short by the end: a fault where padding is mandatory; without
        // padding, one character carries no whole byte, two or three carry one or two.
        if (j > 1 && !D.padded) {
          dlen = j;
          break;
        }
        out.Commit(o);
        if (j == 0) return std::nullopt;
        return si - j;
      }
      const char in = src[si];
      ++si;
      const uint8_t v = map[static_cast<uint8_t>(in)];
      if (v != kInvalid) {
        dbuf[j] = v;
        continue;
      }
      if (D.skip_line_breaks && IsLineBreak(in)) {
        --j;
        continue;
      }
      if (in != '=' || !D.padded) return si - 1;
      // Padding: only after two or three characters of a quantum.
      if (j < 2) return si - 1;
      if (j == 2) {
        while (si < src.size() && IsLineBreak(src[si])) ++si;
        if (si == src.size()) return src.size();
        if (src[si] != '=') return si - 1;
        ++si;
      }
      while (si < src.size() && IsLineBreak(src[si])) ++si;
      if (si < src.size()) trailing = si;
      dlen = j;
      break;
    }
    const uint32_t val = uint32_t{dbuf[0]} << 18 | uint32_t{dbuf[1]} << 12 |
                         uint32_t{dbuf[2]} << 6 | uint32_t{dbuf[3]};
    dst[o++] = static_cast<char>(val >> 16);
    if (dlen >= 3) dst[o++] = static_cast<char>(val >> 8);
    if (dlen == 4) dst[o++] = static_cast<char>(val);
    out.Commit(o);
    if (trailing) return trailing;
  }
  return std::nullopt;
}

// Into one string sized for the whole input.
class StringOut {
 public:
  explicit StringOut(size_t input_size) { out_.resize(input_size / 4 * 3 + 3); }
  char* Space(size_t& room) {
    room = out_.size() - used_;
    return out_.data() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  std::string Take() {
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  std::string out_;
  size_t used_ = 0;
};

// Nowhere: only the input's faults count.
class CheckOut {
 public:
  char* Space(size_t& room) {
    room = sizeof scratch_;
    return scratch_;
  }
  void Commit(size_t) {}

 private:
  char scratch_[4096];
};

// Through a buffer of `piece` bytes, handed to the sink whenever it cannot take three more.
class SinkOut {
 public:
  SinkOut(size_t piece, const std::function<bool(std::string_view)>& sink)
      : buffer_(std::max<size_t>(piece, 3), '\0'), sink_(sink) {}
  char* Space(size_t& room) {
    if (failed_) return nullptr;
    if (buffer_.size() - used_ < 3 && !Flush()) return nullptr;
    room = buffer_.size() - used_;
    return buffer_.data() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  bool Flush() {
    if (used_ > 0 && !failed_) failed_ = !sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
    return !failed_;
  }

 private:
  std::string buffer_;
  size_t used_ = 0;
  const std::function<bool(std::string_view)>& sink_;
  bool failed_ = false;
};

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, bool pad) {
  const std::string_view abc = alphabet == Base64Alphabet::kStd ? kStdAlphabet : kUrlAlphabet;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto at = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    const char b[4] = {abc[(n >> 18) & 63], abc[(n >> 12) & 63], abc[(n >> 6) & 63], abc[n & 63]};
    out.append(b, 4);
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return out;
  const uint32_t n = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
  out += abc[(n >> 18) & 63];
  out += abc[(n >> 12) & 63];
  if (rest == 2) out += abc[(n >> 6) & 63];
  if (pad) out.append(3 - rest, '=');
  return out;
}

Base64Decoded DecodeStd(std::string_view src) {
  StringOut out(src.size());
  if (auto err = DecodeQuanta<kStdPadded>(src, out)) return {{}, err};
  return {out.Take(), std::nullopt};
}

std::optional<size_t> CheckStd(std::string_view src) {
  CheckOut out;
  return DecodeQuanta<kStdPadded>(src, out);
}

std::optional<size_t> DecodeStdTo(std::string_view src, size_t piece_bytes,
                                  const std::function<bool(std::string_view)>& sink) {
  SinkOut out(piece_bytes, sink);
  if (auto err = DecodeQuanta<kStdPadded>(src, out)) return err;
  out.Flush();
  return std::nullopt;
}

Base64Decoded DecodeUrl(std::string_view text) {
  if (size_t eq = text.find('='); eq != std::string_view::npos) {
    // Padded form: the "=" run must end the text and complete its last quantum; what
    // comes before it then decodes as unpadded text.
    const size_t pads = text.size() - eq;
    const size_t bad = text.find_first_not_of('=', eq);
    if (text.size() % 4 != 0 || pads > 2 || bad != std::string_view::npos) {
      return {{}, bad != std::string_view::npos ? bad : eq};
    }
    text = text.substr(0, eq);
  }
  StringOut out(text.size());
  if (auto err = DecodeQuanta<kUrlUnpadded>(text, out)) return {{}, err};
  return {out.Take(), std::nullopt};
}

}  // namespace att::text
