// A variable defined but never used is a mistake in the operation.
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

// Compares, for each operation on its own, the variables it defines with those used in it or in
// the fragments it reaches.
class NoUnusedVariables final : public Rule {
 public:
  explicit NoUnusedVariables(ValidationContext& c) : Rule(c, "NoUnusedVariables") {}

  void LeaveDocument(const ast::Document& document) override {
    for (const ast::OperationDefinition* op : document.operations()) {
      // Fresh for each operation: a use of $a in one does not excuse an unused $a defined by
      // another. Names used without a definition also land here, harmlessly, as only definitions
      // are looped over below.
      std::unordered_set<std::string_view> used;
      for (const VariableUsage& usage : context().RecursiveVariableUsages(*op)) {
        used.insert(usage.node->name.value);
      }
      for (const ast::VariableDefinition& definition : op->variable_definitions) {
        std::string_view name = definition.variable->name.value;
        if (used.contains(name)) continue;
        std::string message = "Variable \"$" + std::string(name) + "\" is never used";
        message +=
            op->name.empty() ? std::string(".") : " in operation " + Quote(op->name.value) + ".";
        // Placed at the definition, since there is no use to point to.
        Report(std::move(message), {definition.loc.start});
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeNoUnusedVariables(ValidationContext& c) {
  return std::make_unique<NoUnusedVariables>(c);
}

}  // namespace graphql::validation
