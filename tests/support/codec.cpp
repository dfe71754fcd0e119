/*
 * Wraps OpenSSL's digest, HMAC and base64 block calls in functions that take and return strings
 * holding raw bytes. Base64 is the common base: Base64Url rewrites its output, SignJwt joins
 * Base64Url pieces, and Sri384 encodes a Digest result with it.
 */
#include "tests/support/codec.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace att::e2e {

namespace {

const unsigned char* Bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

std::string Digest(std::string_view bytes, const EVP_MD* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr) != 1) {
    throw std::runtime_error("EVP_Digest failed");
  }
  // The explicit length matters because a digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

}  // namespace

std::string Base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. Five bytes give 4 * 2 + 1 = 9, and the resize to n = 8 drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(bytes),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64Url(std::string_view bytes) {
  std::string s = Base64(bytes);
  for (char& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

std::string Base64UrlDecode(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (s.size() % 4 != 0) s += '=';
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), Bytes(s),
                          static_cast<int>(s.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes. "YQ" is padded to "YQ==", which decodes
  // to n = 3; taking off pad = 2 leaves "a".
  size_t pad = 0;
  for (size_t i = s.size(); i > 0 && s[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string SignJwt(std::string_view header_json, std::string_view claims_json,
                    std::string_view key) {
  // The signature covers the encoded text with its dot, not the raw JSON.
  std::string input = Base64Url(header_json) + "." + Base64Url(claims_json);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), Bytes(input), input.size(), mac,
       &len);
  return input + "." + Base64Url(std::string_view(reinterpret_cast<char*>(mac), len));
}

std::string Sha256Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // unsigned char keeps the shift within 0 to 15: 0xAF gives index 10, then 15, so "af".
  for (unsigned char b : Digest(bytes, EVP_sha256())) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string Sri384(std::string_view bytes) {
  return "sha384-" + Base64(Digest(bytes, EVP_sha384()));
}

}  // namespace att::e2e
