/*
 * Parses a MySQL connection string into a DSN and builds such strings from separate settings.
 * ParseDSN cuts the text at its last slash, then at the last at sign before it, then at the first
 * parenthesis after that. SplitAddress and ParseParams fill the same DSN in place and report the
 * first problem, so a caller gets either a DSN or an error. SettingsDSN skips the string when no
 * setting holds a character that would move one of those cuts.
 */
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "pkg/database/database.h"

namespace att::database {
namespace {

att::Error Invalid(std::string_view what) {
  return att::Error("invalid DSN: " + std::string(what));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query-string decoding of a parameter value: %XX and "+" for a blank.
bool Unescape(std::string_view in, std::string* out) {
  // On failure the output keeps whatever was decoded before the bad escape, so callers must check
  // the result first.
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out->push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, while "%4" is
      // refused.
      if (i + 2 >= in.size()) return false;
      int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      // Skips the two digits; the loop's own increment steps over the percent sign.
      i += 2;
    } else {
      out->push_back(c);
    }
  }
  return true;
}

// A duration such as "30s", "1m30s", "1.5s", "250ms", rounded up to whole seconds (the
// client counts its time-outs in seconds). "0" alone means none.
bool ParseDurationSeconds(std::string_view text, unsigned* seconds) {
  if (text == "0") {
    *seconds = 0;
    return true;
  }
  // Without this check an empty value would skip the loop and count as zero, which means no
  // time-out.
  if (text.empty()) return false;
  double total = 0;
  size_t i = 0;
  // Each pass takes one number and its unit, so "1m30s" adds 60 and then 30. A bare "5" ends with
  // an empty unit and is refused.
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    // Text that does not start with a digit or point stops here, which also refuses signs such as
    // in "-5s".
    if (i == start) return false;
    double number = 0;
    auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + i, number);
    // The number must use up the whole run of digits and points; "1.2.3s" stops at the second
    // point and fails.
    if (ec != std::errc() || ptr != text.data() + i) return false;
    size_t unit_start = i;
    while (i < text.size() && !((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
    std::string_view unit = text.substr(unit_start, i - unit_start);
    double scale;
    if (unit == "ns") {
      scale = 1e-9;
    } else if (unit == "us" || unit == "\xC2\xB5s") {
      scale = 1e-6;
    } else if (unit == "ms") {
      scale = 1e-3;
    } else if (unit == "s") {
      scale = 1;
    } else if (unit == "m") {
      scale = 60;
    } else if (unit == "h") {
      scale = 3600;
    } else {
      return false;
    }
    total += number * scale;
  }
  // The negated comparison also refuses NaN. The cap of 365 days, 31536000 seconds, keeps the cast
  // to unsigned in range. Rounding up turns 0.25 into 1, so a short time-out does not become 0,
  // which means none.
  if (!(total >= 0) || total > 365.0 * 24 * 3600) return false;
  *seconds = static_cast<unsigned>(std::ceil(total));
  return true;
}

// Applies the parameters from left to right, so a repeated key keeps its last value. Empty text,
// as after a trailing "?" or "&", is an error because the pair has no "=". Earlier parameters stay
// set in the DSN when a later one fails; ParseDSN then drops it.
att::Err ParseParams(std::string_view params, DSN* dsn) {
  while (true) {
    size_t amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      return Invalid("parameter \"" + std::string(pair) +
                     "\" has no value (did you forget to escape a \"?\" or \"&\"?)");
    }
    // Only the value is unescaped; the key is compared as written.
    std::string_view key = pair.substr(0, eq);
    std::string value;
    if (!Unescape(pair.substr(eq + 1), &value)) {
      return Invalid("bad %-escape in the value of parameter \"" + std::string(key) + "\"");
    }
    if (key == "timeout" || key == "readTimeout" || key == "writeTimeout") {
      unsigned* target = key == "timeout"       ? &dsn->connect_timeout_s
                         : key == "readTimeout" ? &dsn->read_timeout_s
                                                : &dsn->write_timeout_s;
      if (!ParseDurationSeconds(value, target)) {
        return Invalid("bad duration \"" + value + "\" for parameter \"" + std::string(key) + "\"");
      }
    } else if (key == "maxAllowedPacket") {
      uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be decimal digits: from_chars takes no sign for an unsigned type,
      // reports overflow through ec, and leaves ptr short of the end on trailing text.
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() || n == 0 ||
          n > (1u << 30)) {
        return Invalid("bad value \"" + value +
                       "\" for parameter \"maxAllowedPacket\" (bytes, 1 to 1073741824)");
      }
      dsn->max_allowed_packet = n;
    } else {
      return Invalid("unsupported parameter \"" + std::string(key) + "\"");
    }
    if (amp == std::string_view::npos) return std::nullopt;
    params.remove_prefix(amp + 1);
  }
}

// Splits "host:port", "[v6]:port", "host" (port 3306) and "host:" (empty port).
att::Err SplitAddress(std::string_view addr, DSN* dsn) {
  // Only a wholly empty address gets the default host. ":3307" keeps an empty host and sets just
  // the port.
  if (addr.empty()) {
    dsn->host = "127.0.0.1";
    dsn->port = "3306";
    return std::nullopt;
  }
  if (addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) {
      return Invalid("address \"" + std::string(addr) + "\" lacks the closing \"]\"");
    }
    dsn->host = std::string(addr.substr(1, close - 1));
    std::string_view rest = addr.substr(close + 1);
    if (rest.empty()) {
      dsn->port = "3306";
    } else if (rest.front() == ':') {
      dsn->port = std::string(rest.substr(1));
    } else {
      return Invalid("unexpected text after \"]\" in address \"" + std::string(addr) + "\"");
    }
    return std::nullopt;
  }
  size_t colon = addr.find(':');
  // A single colon separates host and port. With two or more, as in "::1" or "h:1:2", the whole
  // text is the host and the port is 3306.
  if (colon == std::string_view::npos || addr.find(':', colon + 1) != std::string_view::npos) {
    // No port, or a bare IPv6 address.
    dsn->host = std::string(addr);
    dsn->port = "3306";
  } else {
    dsn->host = std::string(addr.substr(0, colon));
    dsn->port = std::string(addr.substr(colon + 1));
  }
  return std::nullopt;
}

}  // namespace

att::Result<DSN> ParseDSN(std::string_view text) {
  DSN dsn;
  // Searching from the end lets the password and a socket path contain slashes, but the database
  // name and raw parameter text cannot.
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) {
    return {std::nullopt, Invalid("missing the \"/\" before the database name")};
  }
  std::string_view left = text.substr(0, slash);
  std::string_view right = text.substr(slash + 1);

  // [user[:password]@][net[(address)]]
  size_t at = left.rfind('@');
  std::string_view target = left;
  if (at != std::string_view::npos) {
    std::string_view credentials = left.substr(0, at);
    // The first colon ends the user name, so a password may contain colons and a user name may
    // not.
    size_t colon = credentials.find(':');
    dsn.user = std::string(credentials.substr(0, colon));
    if (colon != std::string_view::npos) dsn.password = std::string(credentials.substr(colon + 1));
    target = left.substr(at + 1);
  }
  std::string_view net = target;
  std::string_view address;
  size_t open = target.find('(');
  if (open != std::string_view::npos) {
    if (target.back() != ')') {
      if (target.find(')', open) != std::string_view::npos) {
        return {std::nullopt, Invalid("unexpected text after the \")\" of the address")};
      }
      return {std::nullopt, Invalid("address not terminated (missing \")\")")};
    }
    net = target.substr(0, open);
    // Drops both parentheses: "tcp(h:1)" has size 8 and its "(" at 3, so three characters from
    // index 4 give "h:1".
    address = target.substr(open + 1, target.size() - open - 2);
  }
  if (net.empty() || net == "tcp") {
    dsn.net = "tcp";
    if (auto err = SplitAddress(address, &dsn)) return {std::nullopt, err};
  } else if (net == "unix") {
    dsn.net = "unix";
    dsn.socket = address.empty() ? "/tmp/mysql.sock" : std::string(address);
  } else {
    return {std::nullopt, Invalid("unknown network \"" + std::string(net) + "\"")};
  }

  // dbname[?params]
  size_t question = right.find('?');
  dsn.dbname = std::string(right.substr(0, question));
  if (question != std::string_view::npos) {
    if (auto err = ParseParams(right.substr(question + 1), &dsn)) return {std::nullopt, err};
  }
  return {std::move(dsn), std::nullopt};
}

std::string BuildDSN(std::string_view user, std::string_view password, std::string_view host,
                     std::string_view port, std::string_view dbname) {
  std::string s;
  // The fixed punctuation takes nine characters, so the extra ten cover it.
  s.reserve(user.size() + password.size() + host.size() + port.size() + dbname.size() + 10);
  s.append(user).append(":").append(password).append("@tcp(").append(host).append(":");
  s.append(port).append(")/").append(dbname);
  return s;
}

att::Result<DSN> SettingsDSN(const ConnectionSettings& settings) {
  auto has = [](std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
  };
  // These characters would shift a cut in ParseDSN. The password needs no check: it lies between
  // the first colon and the last at sign, which the other checks keep in place.
  const bool plain = !has(settings.user, ":") && !has(settings.host, "@:") &&
                     !settings.host.starts_with('[') && !has(settings.port, "@:") &&
                     !has(settings.dbname, "/?");
  if (!plain) {
    return ParseDSN(
        BuildDSN(settings.user, settings.password, settings.host, settings.port, settings.dbname));
  }
  DSN dsn;
  dsn.user = settings.user;
  dsn.password = settings.password;
  dsn.net = "tcp";
  dsn.host = settings.host;
  dsn.port = settings.port;
  dsn.dbname = settings.dbname;
  return {std::move(dsn), std::nullopt};
}

}  // namespace att::database
