/*
 * Copies result values into the typed variables a caller passes to Scan. Row and Rows both hand
 * their values to ScanValues, which checks the count and runs Convert on one column after another.
 * Rows holds its rows in memory behind a cursor: Next must succeed before ScanInto, and Close, or
 * a Next past the last row, frees them and ends scanning.
 */
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>

#include "pkg/database/database.h"
#include "pkg/database/internal.h"

namespace att::database {
namespace {

const char kNoRows[] = "sql: no rows in result set";

// Gives the shortest text that reads back as the same double, so 0.1 prints as 0.1.
std::string NumberText(double d) { return fmt::format("{}", d); }

// Strips one leading "+", which the number parsers below do not take, and refuses the
// text if what remains is empty or starts with another sign.
bool StripPlus(std::string_view* body) {
  if (!body->empty() && body->front() == '+') {
    body->remove_prefix(1);
    // from_chars accepts a minus itself, so without this check "+-5" would pass as -5.
    if (!body->empty() && (body->front() == '-' || body->front() == '+')) return false;
  }
  return !body->empty();
}

// Base-10 integer with an optional sign, the whole text.
bool ParseInt64(std::string_view s, int64_t* out, std::string* why) {
  std::string_view body = s;
  *why = "invalid syntax";
  if (!StripPlus(&body)) return false;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), *out, 10);
  // Tested before the range, so an overlong number with trailing junk counts as bad syntax.
  // from_chars moves past all the digits even on overflow, which lets "99999999999999999999" get
  // by here and be reported as out of range.
  if (ptr != body.data() + body.size()) return false;
  if (ec == std::errc::result_out_of_range) *why = "value out of range";
  return ec == std::errc();
}

bool ParseDouble(std::string_view s, double* out, std::string* why) {
  std::string_view body = s;
  *why = "invalid syntax";
  if (!StripPlus(&body)) return false;
  // The general format takes both 1.5 and 1e3 but no hex prefix: "0x10" stops at the x and fails
  // the whole-text check.
  auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), *out, std::chars_format::general);
  if (ptr != body.data() + body.size()) return false;
  if (ec == std::errc::result_out_of_range) *why = "value out of range";
  return ec == std::errc();
}

// Converts one value into one target; on failure returns the reason.
std::optional<std::string> Convert(const Value& value, const ScanTarget& target) {
  // Each target branch must deal with NULL before it calls a helper below, because their closing
  // std::get would throw on a NULL value.
  const bool is_null = std::holds_alternative<std::monostate>(value);
  auto as_text = [&]() -> std::string {
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    if (auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    return NumberText(std::get<double>(value));
  };
  auto to_int = [&](int64_t* out) -> std::optional<std::string> {
    if (auto* i = std::get_if<int64_t>(&value)) {
      *out = *i;
      return std::nullopt;
    }
    std::string why;
    if (auto* s = std::get_if<std::string>(&value)) {
      if (ParseInt64(*s, out, &why)) return std::nullopt;
      return "converting text " + internal::Quote(*s) + " to int64: " + why;
    }
    // The 9.2e18 bound lies just under 2^63, about 9.223e18, so the cast cannot overflow.
    double d = std::get<double>(value);
    // A whole double converts, as its shortest text would parse as an integer.
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) {
      *out = static_cast<int64_t>(d);
      return std::nullopt;
    }
    // 1e19 is whole but too large, so it is out of range; 2.5, NaN and the infinities are invalid
    // syntax.
    return "converting double " + NumberText(d) + " to int64: " +
           (std::isfinite(d) && std::trunc(d) == d ? "value out of range" : "invalid syntax");
  };
  auto to_double = [&](double* out) -> std::optional<std::string> {
    if (auto* d = std::get_if<double>(&value)) {
      *out = *d;
      return std::nullopt;
    }
    // Integers beyond 2^53 are rounded to a double that can hold them: 9007199254740993 becomes
    // 9007199254740992.
    if (auto* i = std::get_if<int64_t>(&value)) {
      *out = static_cast<double>(*i);
      return std::nullopt;
    }
    std::string why;
    const std::string& s = std::get<std::string>(value);
    if (ParseDouble(s, out, &why)) return std::nullopt;
    return "converting text " + internal::Quote(s) + " to double: " + why;
  };

  if (auto* t = std::get_if<std::string*>(&target)) {
    // A plain target has no way to show NULL, so it is an error here; the optional targets are
    // reset instead.
    if (is_null) return "converting NULL to string is unsupported";
    **t = as_text();
    return std::nullopt;
  }
  if (auto* t = std::get_if<std::optional<std::string>*>(&target)) {
    if (is_null) {
      (*t)->reset();
    } else {
      **t = as_text();
    }
    return std::nullopt;
  }
  if (auto* t = std::get_if<int64_t*>(&target)) {
    if (is_null) return "converting NULL to int64 is unsupported";
    return to_int(*t);
  }
  if (auto* t = std::get_if<std::optional<int64_t>*>(&target)) {
    if (is_null) {
      (*t)->reset();
      return std::nullopt;
    }
    // Converting into a local first leaves the caller's optional as it was when the conversion
    // fails.
    int64_t v = 0;
    if (auto e = to_int(&v)) return e;
    **t = v;
    return std::nullopt;
  }
  if (auto* t = std::get_if<double*>(&target)) {
    if (is_null) return "converting NULL to double is unsupported";
    return to_double(*t);
  }
  // Reached once the five tests above have failed; std::get throws if the target holds yet another
  // type.
  auto* t = std::get<std::optional<double>*>(target);
  if (is_null) {
    t->reset();
    return std::nullopt;
  }
  double v = 0;
  if (auto e = to_double(&v)) return e;
  *t = v;
  return std::nullopt;
}

// Stops at the first column that fails, so targets before it have already been overwritten.
// columns needs a name for each value, as the error text looks it up by index.
att::Err ScanValues(const std::vector<std::string>& columns, const std::vector<Value>& values,
                    std::span<const ScanTarget> targets) {
  if (targets.size() != values.size()) {
    return att::Error(fmt::format("sql: expected {} destination arguments in Scan, not {}",
                                  values.size(), targets.size()));
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto why = Convert(values[i], targets[i])) {
      return att::Error(fmt::format("sql: Scan error on column index {}, name {}: {}", i,
                                    internal::Quote(columns[i]), *why));
    }
  }
  return std::nullopt;
}

const std::vector<std::string>& NamesOf(const ColumnNames& names) {
  // Static, so the reference returned for a null pointer stays valid after the call.
  static const std::vector<std::string> kNone;
  return names != nullptr ? *names : kNone;
}

}  // namespace

att::Err Row::ScanInto(std::span<const ScanTarget> targets) const {
  // A stored error wins over the missing row, so a failed query is not reported as an empty
  // result.
  if (err_) return err_;
  if (!has_row_) return att::Error(kNoRows);
  return ScanValues(NamesOf(columns_), values_, targets);
}

bool Rows::Next() {
  if (closed_ || err_) return false;
  // next_ counts the rows handed out, so the current one is rows_[next_ - 1]. With two rows it
  // goes 0, 1, 2, and the third call closes and returns false.
  if (next_ < rows_.size()) {
    ++next_;
    return true;
  }
  // Walking off the end releases the rows, as Close would.
  Close();
  return false;
}

att::Err Rows::ScanInto(std::span<const ScanTarget> targets) const {
  // Checked first because Close empties rows_, which would otherwise make the next test blame a
  // missing Next.
  if (closed_) return att::Error("sql: Rows are closed");
  if (next_ == 0 || next_ > rows_.size())
    return att::Error("sql: Scan called without calling Next");
  return ScanValues(NamesOf(columns_), rows_[next_ - 1], targets);
}

const std::vector<std::string>& Rows::Columns() const { return NamesOf(columns_); }

void Rows::Close() {
  closed_ = true;
  rows_.clear();
  // clear alone keeps the vector's capacity; this asks for the memory back. columns_ is left
  // alone, so Columns still answers after closing.
  rows_.shrink_to_fit();
}

}  // namespace att::database
