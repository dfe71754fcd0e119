// Base64 (RFC 4648): the standard alphabet ("+/") and the URL one ("-_"), with or
// without "=" padding. Decoding reports the offset of the first offending input byte, so
// that each caller can word the error as its clients have always seen it.
//
// Two strictness levels, one per kind of input:
//  - DecodeStd / CheckStd / DecodeStdTo (photos, PEM bodies): the standard alphabet,
//    padding mandatory, line feeds and carriage returns anywhere skipped; every other
//    character outside the alphabet, a missing "=" and padding in the wrong place fail.
//    A quantum cut short by the end is reported at its first character, counting the
//    line breaks inside it. Bits below the last full byte need not be zero.
//  - DecodeUrl (token segments): the URL alphabet, with or without padding, but padding,
//    when present, must complete the last quantum and end the text. No line breaks.
//
//   std::string s = text::Base64Encode("hi", text::Base64Alphabet::kUrl, /*pad=*/false);
//   auto bytes = text::DecodeStd(photo);   // bytes.error: offset of the fault
#ifndef GRAPHQL_TEXT_BASE64_H_
#define GRAPHQL_TEXT_BASE64_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace att::text {

enum class Base64Alphabet { kStd, kUrl };

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::kStd,
                         bool pad = true);

struct Base64Decoded {
  std::string bytes;            // empty on failure
  std::optional<size_t> error;  // the offset of the fault (the input's size: it ended early)
};

// Decodes `src` (standard alphabet, mandatory padding, line breaks skipped).
Base64Decoded DecodeStd(std::string_view src);

// The offset DecodeStd would fail at, without keeping any output.
std::optional<size_t> CheckStd(std::string_view src);

// Decodes `src` as DecodeStd does, handing the bytes to `sink` in order, in pieces of at
// most `piece_bytes` (or 3, one group of four characters, if that is more), so that no
// more than one piece is held at a time. A sink returning false stops the decoding
// (the result is then nothing; the sink keeps its own error). Returns the input's fault;
// the pieces handed over before it stay handed over, so call CheckStd first where that
// matters.
std::optional<size_t> DecodeStdTo(std::string_view src, size_t piece_bytes,
                                  const std::function<bool(std::string_view)>& sink);

// Decodes `src` (URL alphabet, padding optional but complete when present).
Base64Decoded DecodeUrl(std::string_view src);

}  // namespace att::text

#endif  // GRAPHQL_TEXT_BASE64_H_
