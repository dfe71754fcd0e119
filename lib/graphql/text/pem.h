// Finds the first PEM block (RFC 1421 / RFC 7468 armour) in a byte string. Text before the
// block is ignored, and so is every "-----BEGIN " candidate that does not form a whole,
// well-formed block (matching END line, base64 body): the search simply moves on to the
// next candidate. Header lines ("Key: value") between the BEGIN line and the body are
// read and returned.
#ifndef GRAPHQL_TEXT_PEM_H_
#define GRAPHQL_TEXT_PEM_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace att::text {

struct PemBlock {
  std::string type;  // the text between "-----BEGIN " and "-----"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;  // the decoded body
};

// The first block of `data`, or nothing when there is none.
std::optional<PemBlock> DecodePem(std::string_view data);

}  // namespace att::text

#endif  // GRAPHQL_TEXT_PEM_H_
