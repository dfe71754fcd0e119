#include "internal/transabsensi/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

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

// The decoder proper, writing through `out`: Space() gives room for at least three more
// bytes (nullptr once the output has failed), Commit(n) takes the n bytes written there.
// Works one quantum (up to four alphabet characters) at a time. The offsets reported for
// truncated or badly padded input are part of the contract, so the arithmetic below is
// deliberate even where it looks odd (a quantum cut short reports `si - j`, which counts
// skipped line breaks as part of the quantum). Runs of whole quanta of four alphabet
// characters (nearly all of a photo) take a fast loop first; everything else, one quantum
// at a time, the careful one.
template <typename Out>
Err Decode(std::string_view src, Out& out) {
  size_t si = 0;
  const auto* in8 = reinterpret_cast<const uint8_t*>(src.data());
  while (si < src.size()) {
    size_t room = 0;
    char* dst = out.Space(room);
    if (dst == nullptr) return out.error();
    size_t o = 0;
    while (src.size() - si >= 4 && room - o >= 3) {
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
    Err trailing;
    for (int j = 0; j < 4; ++j) {
      if (si == src.size()) {
        out.Commit(o);
        if (j == 0) return std::nullopt;
        // Padding is mandatory, so any quantum cut short by the end is an error.
        return Corrupt(si - j);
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
      if (in != '=') return Corrupt(si - 1);
      // Padding: only after two or three characters of a quantum.
      if (j < 2) return Corrupt(si - 1);
      if (j == 2) {
        while (si < src.size() && IsLineBreak(src[si])) ++si;
        if (si == src.size()) return Corrupt(src.size());
        if (src[si] != '=') return Corrupt(si - 1);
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
  Err error() const { return std::nullopt; }
  std::string Take() {
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  std::string out_;
  size_t used_ = 0;
};

// Nowhere: only the input's errors count.
class CheckOut {
 public:
  char* Space(size_t& room) {
    room = sizeof scratch_;
    return scratch_;
  }
  void Commit(size_t) {}
  Err error() const { return std::nullopt; }

 private:
  char scratch_[4096];
};

// Through a buffer of `piece` bytes, handed to the sink whenever it cannot take three more.
class SinkOut {
 public:
  SinkOut(size_t piece, const std::function<Err(std::string_view)>& sink)
      : buffer_(std::max<size_t>(piece, 3), '\0'), sink_(sink) {}
  char* Space(size_t& room) {
    if (error_) return nullptr;
    if (buffer_.size() - used_ < 3 && !Flush()) return nullptr;
    room = buffer_.size() - used_;
    return buffer_.data() + used_;
  }
  void Commit(size_t n) { used_ += n; }
  bool Flush() {
    if (used_ > 0 && !error_) error_ = sink_(std::string_view(buffer_.data(), used_));
    used_ = 0;
    return !error_;
  }
  Err error() const { return error_; }

 private:
  std::string buffer_;
  size_t used_ = 0;
  const std::function<Err(std::string_view)>& sink_;
  Err error_;
};

}  // namespace

Result<std::string> DecodeStd(std::string_view src) {
  StringOut out(src.size());
  if (Err err = Decode(src, out)) return {std::nullopt, std::move(err)};
  return {out.Take(), std::nullopt};
}

Err CheckStd(std::string_view src) {
  CheckOut out;
  return Decode(src, out);
}

Err DecodeStdTo(std::string_view src, size_t piece_bytes,
                const std::function<Err(std::string_view)>& sink) {
  SinkOut out(piece_bytes, sink);
  if (Err err = Decode(src, out)) return err;
  out.Flush();
  return out.error();
}

}  // namespace att::base64
