// Every variable an operation uses, through its fragments too, must be defined by it.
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

class NoUndefinedVariables final : public Rule {
 public:
  explicit NoUndefinedVariables(ValidationContext& c) : Rule(c, "NoUndefinedVariables") {}

  // Runs after the walk: fragments used by an operation may be defined after it.
  void LeaveDocument(const ast::Document& document) override {
    for (const ast::OperationDefinition* op : document.operations()) {
      std::unordered_set<std::string_view> defined;
      for (const ast::VariableDefinition& definition : op->variable_definitions) {
        defined.insert(definition.variable->name.value);
      }
      for (const VariableUsage& usage : context().RecursiveVariableUsages(*op)) {
        std::string_view name = usage.node->name.value;
        if (defined.contains(name)) continue;
        std::string message = "Variable \"$" + std::string(name) + "\" is not defined";
        message +=
            op->name.empty() ? std::string(".") : " by operation " + Quote(op->name.value) + ".";
        Report(std::move(message), {usage.node->loc.start, op->loc.start});
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeNoUndefinedVariables(ValidationContext& c) {
  return std::make_unique<NoUndefinedVariables>(c);
}

}  // namespace graphql::validation
