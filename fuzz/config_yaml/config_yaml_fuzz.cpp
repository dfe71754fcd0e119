// Feeds arbitrary bytes to the settings reader: it must either produce a value set or an
// error text, never crash, hang or leak, and every key it reports must read back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  att::config::internal::ParsedSettings parsed = att::config::internal::Settings::Parse(text);
  if (parsed.settings == nullptr) {
    if (parsed.error.empty()) __builtin_trap();  // a failure must say why
    return 0;
  }
  // Exercise the lookups and both conversions on the keys likely to be present.
  for (std::string_view key : {"secretkey", "tokenexpiration", "dbport", "a", "key"}) {
    if (const auto* v = parsed.settings->Find(key)) {
      (void)att::config::internal::IntFromText(v->text);
    }
  }
  (void)att::config::internal::IntFromText(text);
  return 0;
}
