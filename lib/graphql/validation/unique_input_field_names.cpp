// An input object literal names each field once.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/graphql/language/printer.h"
#include "lib/graphql/validation/rule.h"

namespace graphql::validation {
namespace {

// For each object literal, reports every repeated field name together with the position of its
// first use. Names are gathered per literal: the walker calls the hook again for a nested object,
// so `{a: {a: 1}}` is valid.
class UniqueInputFieldNames final : public Rule {
 public:
  explicit UniqueInputFieldNames(ValidationContext& c) : Rule(c, "UniqueInputFieldNames") {}

  void EnterValue(const ast::Value& value) override {
    const auto* object = ast::As<ast::ObjectValue>(&value);
    if (object == nullptr || object->fields.size() < 2) return;
    std::unordered_map<std::string_view, uint32_t> seen;
    for (const ast::ObjectField& field : object->fields) {
      // On a repeat the stored position stays that of the first use.
      auto [it, inserted] = seen.try_emplace(field.name.value, field.name.start);
      if (!inserted) {
        Report("There can be only one input field named " + Quote(field.name.value) + ".",
               {it->second, field.name.start});
        // Once the context is aborted, the remaining fields are not examined.
        if (context().aborted()) return;
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeUniqueInputFieldNames(ValidationContext& c) {
  return std::make_unique<UniqueInputFieldNames>(c);
}

}  // namespace graphql::validation
