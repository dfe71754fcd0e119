// Each variable of an operation is defined once.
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

// Groups an operation's variable definitions by name and reports each repeated name once, with all
// its positions. The groups are rebuilt for each operation, so two operations may both define
// `$id`.
class UniqueVariableNames final : public Rule {
 public:
  explicit UniqueVariableNames(ValidationContext& c) : Rule(c, "UniqueVariableNames") {}

  void EnterOperation(const ast::OperationDefinition& op) override {
    std::vector<std::string_view> order;
    std::unordered_map<std::string_view, std::vector<uint32_t>> groups;
    for (const ast::VariableDefinition& definition : op.variable_definitions) {
      const ast::Name& name = definition.variable->name;
      auto& group = groups[name.value];
      // Notes the name on first sight, so that errors come out in source order rather than in the
      // map's unspecified order.
      if (group.empty()) order.push_back(name.value);
      group.push_back(name.start);
    }
    for (std::string_view name : order) {
      auto& group = groups[name];
      // For `($a, $b, $a)` only the group for a has two positions, giving a single error.
      if (group.size() > 1) {
        Report("There can be only one variable named \"$" + std::string(name) + "\".",
               std::move(group));
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeUniqueVariableNames(ValidationContext& c) {
  return std::make_unique<UniqueVariableNames>(c);
}

}  // namespace graphql::validation
