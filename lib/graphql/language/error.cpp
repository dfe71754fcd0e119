/*
 * Reads and writes the "code" entry of an error's extensions; setting it again overwrites the
 * value in place, so a repeated call adds no second entry.
 */
#include "lib/graphql/language/error.h"

namespace graphql {

Error& Error::WithCode(std::string_view code) {
  for (json::Member& m : extensions) {
    if (m.name == "code") {
      m.value = json::Value(code);
      return *this;
    }
  }
  extensions.push_back(json::Member{"code", json::Value(code)});
  return *this;
}

std::string_view Error::code() const {
  const json::Value* v = json::Find(extensions, "code");
  return v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view();
}

}  // namespace graphql
