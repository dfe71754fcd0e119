/*
 * Builds config text by joining fixed keys with values that YamlQuote has escaped and wrapped.
 */
#include "tests/support/config_yaml.h"

namespace att::e2e {

std::string YamlQuote(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    // The backslash goes in before the character itself, so a"b comes out as "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string DbConfigYaml(std::string_view user, std::string_view password, std::string_view host,
                         std::string_view port, std::string_view database) {
  return "DBuser: " + YamlQuote(user) + "\nDBpass: " + YamlQuote(password) +
         "\nDBhost: " + YamlQuote(host) + "\nDBport: " + YamlQuote(port) +
         "\nDBname: " + YamlQuote(database) + "\n";
}

}  // namespace att::e2e
