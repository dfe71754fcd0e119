/*
 * Turns a YAML mapping into an immutable, sorted table of text and number pairs and hands the
 * current table to reader threads. Parse lower-cases the scalar keys, has ResolveScalar type each
 * scalar value by its tag or, for untagged plain text, by its spelling, and flattens the result
 * for Find's binary search. Source publishes whole tables: Replace swaps the pointer and bumps the
 * generation under a mutex, and Current locks only when its per-thread copy belongs to another
 * source or generation.
 */
#include "pkg/config/settings.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

namespace att::config::internal {
namespace {

// yaml-cpp expands the !!int shorthand to this long form, so tags are compared in full.
constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// False for an empty string, which is how a lone "-" or "+" fails to be a number.
bool AllOf(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 letters pass through as they
// are.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Casting a double outside the int64_t range is undefined behaviour, so NaN and both ends are
// dealt with before the cast.
int64_t ClampToInt(double v) {
  if (std::isnan(v)) return 0;
  // 2^63 is exactly representable; everything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (v >= kLimit) return std::numeric_limits<int64_t>::max();
  if (v <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);  // truncates toward zero
}

Value IntValue(int64_t v) { return Value{std::to_string(v), v}; }

// The two halves can differ: 1.5 gives "1.5" / 1, and -1e20 gives all its digits with the lowest
// int64_t.
Value FloatValue(double v) { return Value{FloatText(v), ClampToInt(v)}; }

Value TextValue(std::string_view text) { return Value{std::string(text), IntFromText(text)}; }

std::optional<bool> ResolveBool(std::string_view s) {
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

bool IsNull(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

// Core-schema integers: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+. One that does not fit in
// 64 bits becomes a float, which is how it keeps roughly its size.
std::optional<Value> ResolveInt(std::string_view s) {
  auto is_octal = [](char c) { return c >= '0' && c <= '7'; };
  auto is_hex = [](char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  // A bare "0x" is too short for this branch and fails the decimal check below, so it ends up as
  // text. A signed "-0x1F" does the same.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    std::string_view digits = s.substr(2);
    bool hex = s[1] == 'x';
    // The unary + turns each captureless lambda into a function pointer, giving both arms of the
    // conditional one type.
    if (!AllOf(digits, hex ? +is_hex : +is_octal)) return std::nullopt;
    uint64_t u = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, hex ? 16 : 8);
    // 0x8000000000000000 fits in u but not in int64_t; without the range check it would wrap to a
    // negative number.
    if (ec == std::errc() && end == digits.data() + digits.size() &&
        u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return IntValue(static_cast<int64_t>(u));
    }
    long double big = 0;
    for (char c : digits) {
      // Setting bit 0x20 folds upper case to lower: 'F' (0x46) becomes 'f' (0x66), giving 15.
      int d = IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
      big = big * (hex ? 16 : 8) + d;
    }
    return FloatValue(static_cast<double>(big));
  }
  std::string_view body = s;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  if (!AllOf(body, IsDigit)) return std::nullopt;
  // from_chars accepts a leading minus but no plus, so "+7" is passed on as "7". s[0] exists
  // because an empty body has already been rejected.
  std::string_view signed_digits = s[0] == '+' ? body : s;
  int64_t v = 0;
  auto [end, ec] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), v);
  if (ec == std::errc() && end == signed_digits.data() + signed_digits.size()) return IntValue(v);
  double d = 0;
  std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), d);
  return FloatValue(d);
}

// Core-schema floats: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, the infinities
// and NaN. A number too large or too small for a double stays text.
std::optional<Value> ResolveFloat(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return FloatValue(negative ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity());
  }
  // Compared with s, not body, so a signed "-.nan" is no NaN and stays text.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return FloatValue(std::numeric_limits<double>::quiet_NaN());
  }
  // The shape is checked by hand because from_chars stops at the first character it cannot use and
  // would read "1.2.3" as 1.2.
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < body.size() && IsDigit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && IsDigit(body[i])) ++i, ++frac_digits;
  }
  // Digits on one side of the dot are enough: "5." and ".5" pass, "." does not.
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && IsDigit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  // 1e400 lands here. The text is taken from s, so a sign stripped above is kept.
  if (ec != std::errc() || end != body.data() + body.size()) return TextValue(s);
  return FloatValue(negative ? -v : v);
}

// nullopt means "no value" (null).
std::optional<Value> ResolvePlain(std::string_view s) {
  if (IsNull(s)) return std::nullopt;
  if (auto b = ResolveBool(s)) return Value{*b ? "true" : "false", *b ? 1 : 0};
  // Integers go first because plain digits also match the float grammar, and a double would round
  // 9223372036854775807 up to 2^63.
  if (auto v = ResolveInt(s)) return v;
  if (auto v = ResolveFloat(s)) return v;
  return TextValue(s);
}

// Sets `out` (nullopt for null) or, for a value that contradicts its tag, `error`.
bool ResolveScalar(const YAML::Node& node, std::optional<Value>& out, std::string& error) {
  const std::string& tag = node.Tag();
  const std::string& text = node.Scalar();
  auto mismatch = [&] {
    // Marks count from zero, hence the + 1. Cutting the tag after its last colon reports
    // tag:yaml.org,2002:int as "int".
    error = fmt::format("yaml: line {}, column {}: cannot read {:?} as {}", node.Mark().line + 1,
                        node.Mark().column + 1, text, tag.substr(tag.rfind(':') + 1));
    return false;
  };
  // yaml-cpp gives the tag "?" to untagged plain scalars, the only ones typed by their spelling.
  if (tag == "?") {
    out = ResolvePlain(text);
  } else if (tag == kTagNull) {
    if (!IsNull(text)) return mismatch();
    out.reset();
  } else if (tag == kTagBool) {
    auto b = ResolveBool(text);
    if (!b) return mismatch();
    out = Value{*b ? "true" : "false", *b ? 1 : 0};
  } else if (tag == kTagInt || tag == kTagFloat) {
    // An integer written under !!float reads the same either way ("1000" / 1000).
    out = ResolveInt(text);
    if (!out && tag == kTagFloat) out = ResolveFloat(text);
    if (!out) return mismatch();
  } else {
    // Quoted and block scalars, !!str and tags of no core type are text.
    out = TextValue(text);
  }
  return true;
}

}  // namespace

// All or nothing: one value that contradicts its tag rejects the whole document.
ParsedSettings Settings::Parse(std::string_view yaml) {
  auto fail = [](std::string error) { return ParsedSettings{nullptr, std::move(error)}; };
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::ParserException& e) {
    // ParserException derives from std::exception, so it has to be caught first for its position
    // to reach the message.
    return fail(
        fmt::format("yaml: line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg));
  } catch (const std::exception& e) {
    return fail(fmt::format("yaml: {}", e.what()));
  }
  auto settings = std::make_shared<Settings>();
  if (root.IsNull()) {
    settings->blank_ = true;
    return ParsedSettings{std::move(settings), {}};
  }
  if (!root.IsMap()) {
    return fail(fmt::format("yaml: line {}, column {}: the document is not a mapping",
                            root.Mark().line + 1, root.Mark().column + 1));
  }
  // Keeps the keys unique and in the byte order that Find's binary search relies on.
  std::map<std::string, Value, std::less<>> values;
  for (const auto& entry : root) {
    const YAML::Node& key = entry.first;
    const YAML::Node& value = entry.second;
    if (!key.IsScalar()) continue;  // a mapping or list as a key names no setting
    settings->spellings_.push_back(key.Scalar());
    std::string name = Lower(key.Scalar());
    Value resolved;  // no value, and nested mappings and lists, read as "" / 0
    if (value.IsScalar()) {
      std::optional<Value> v;
      std::string error;
      if (!ResolveScalar(value, v, error)) return fail(std::move(error));
      if (v) resolved = std::move(*v);
    }
    // Overwrites even with an empty value: "a: 1" followed by "A:" leaves a as "" / 0.
    values.insert_or_assign(std::move(name), std::move(resolved));
  }
  settings->entries_.reserve(values.size());
  for (auto& [k, v] : values) settings->entries_.emplace_back(k, std::move(v));
  return ParsedSettings{std::move(settings), {}};
}

// Returns nullptr for an absent key, but a pointer to an empty Value for a key whose value is
// null. The pointer lives as long as this Settings.
const Value* Settings::Find(std::string_view lower_key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), lower_key,
                             [](const auto& entry, std::string_view k) { return entry.first < k; });
  if (it == entries_.end() || it->first != lower_key) return nullptr;
  return &it->second;
}

namespace {

// Starts at 1 so that the 0 in a fresh SeenSettings matches no source and a thread's first Current
// fetches the set.
std::atomic<uint64_t> next_source_id{1};

// Sources are told apart by id rather than address, since a new Source may be built where a
// destroyed one stood.
struct SeenSettings {
  uint64_t source_id = 0;
  uint64_t generation = 0;
  std::shared_ptr<const Settings> settings;
};

// One slot per thread for all sources: a thread that alternates between two of them takes the lock
// at each switch.
thread_local SeenSettings seen;

}  // namespace

Source::Source()
    : id_(next_source_id.fetch_add(1, std::memory_order_relaxed)),
      current_(std::make_shared<const Settings>()) {}

const Settings& Source::Current() const {
  uint64_t generation = generation_.load(std::memory_order_acquire);
  if (seen.source_id != id_ || seen.generation != generation) {
    std::lock_guard<std::mutex> lock(mu_);
    seen.source_id = id_;
    // Read again under the lock, as a Replace may have run since the first load and the number
    // must match the pointer copied next.
    seen.generation = generation_.load(std::memory_order_relaxed);
    seen.settings = current_;
  }
  return *seen.settings;
}

// `settings` must not be null, because Current dereferences it unchecked.
void Source::Replace(std::shared_ptr<const Settings> settings) {
  std::shared_ptr<const Settings> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    old = std::exchange(current_, std::move(settings));
    generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  // `old` is released outside the lock; threads still holding it free it later.
}

// Accepts an optional sign and digits, with a suffix of a dot and zeros ignored: "60.000" is 60,
// "60." and "60.5" are 0. Overflow also gives 0, where ClampToInt would saturate.
int64_t IntFromText(std::string_view text) {
  // Only the last dot counts, so "60.0.0" is cut to "60.0", whose remaining dot fails the digit
  // check.
  size_t dot = text.rfind('.');
  if (dot != std::string_view::npos && dot + 1 < text.size() &&
      text.find_first_not_of('0', dot + 1) == std::string_view::npos) {
    text = text.substr(0, dot);
  }
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) digits.remove_prefix(1);
  if (!AllOf(digits, IsDigit)) return 0;
  if (text[0] == '+') text.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

std::string FloatText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The longest fixed form of a double (a subnormal) is a little over 330 characters.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return fmt::format("{}", value);
  return std::string(buf, end);
}

}  // namespace att::config::internal
