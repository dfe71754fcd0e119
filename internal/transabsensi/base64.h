// Standard base64 (RFC 4648 alphabet, "=" padding) with the error positions that clients
// of this service have always seen: the first offending byte is reported as
// "illegal base64 data at input byte N". Line feeds and carriage returns anywhere in the
// input are skipped; every other character outside the alphabet, a missing "=" and
// padding in the wrong place are errors. Bits below the last full byte need not be zero.
#ifndef ATT_INTERNAL_TRANSABSENSI_BASE64_H_
#define ATT_INTERNAL_TRANSABSENSI_BASE64_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "pkg/errors/errors.h"

namespace att::base64 {

// Decodes `src`. On failure the result holds no value and the error names the offset in
// `src` of the fault.
Result<std::string> DecodeStd(std::string_view src);

// The error DecodeStd would report for `src`, without keeping any output.
Err CheckStd(std::string_view src);

// Decodes `src` as DecodeStd does, handing the bytes to `sink` in order, in pieces of at
// most `piece_bytes` (or 3, one group of four characters, if that is more), so that no
// more than one piece is held at a time. Returns the first
// error, of the input or of the sink (which stops the decoding); the pieces handed over
// before an input error stay handed over, so call CheckStd first where that matters.
Err DecodeStdTo(std::string_view src, size_t piece_bytes,
                const std::function<Err(std::string_view)>& sink);

}  // namespace att::base64

#endif  // ATT_INTERNAL_TRANSABSENSI_BASE64_H_
