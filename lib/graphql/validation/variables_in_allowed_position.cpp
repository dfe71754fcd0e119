// A variable must fit every position it is used in.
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

// Runs once the whole document has been walked, then takes the operations one by one. Definitions
// are gathered per operation because the same usage can fit the variable of one operation and not
// that of another.
class VariablesInAllowedPosition final : public Rule {
 public:
  explicit VariablesInAllowedPosition(ValidationContext& c)
      : Rule(c, "VariablesInAllowedPosition") {}

  void LeaveDocument(const ast::Document& document) override {
    for (const ast::OperationDefinition* op : document.operations()) {
      // The keys are views and the values pointers into the document, so the map must not outlive
      // it.
      std::unordered_map<std::string_view, const ast::VariableDefinition*> definitions;
      for (const ast::VariableDefinition& definition : op->variable_definitions) {
        definitions[definition.variable->name.value] = &definition;  // the last one wins
      }
      for (const VariableUsage& usage : context().RecursiveVariableUsages(*op)) {
        auto it = definitions.find(usage.node->name.value);
        // A usage without a definition in this operation, or in a position of unknown type, has
        // nothing to compare and is skipped.
        if (it == definitions.end() || usage.type == nullptr) continue;
        const ast::VariableDefinition& definition = *it->second;
        const schema::TypeRef* variable_type = context().TypeFromAst(*definition.type);
        if (variable_type == nullptr ||
            Allowed(*variable_type, definition.default_value, *usage.type, usage.default_value)) {
          continue;
        }
        Report("Variable \"$" + std::string(usage.node->name.value) + "\" of type " +
                   Quote(variable_type->ToString()) + " used in position expecting type " +
                   Quote(usage.type->ToString()) + ".",
               {definition.loc.start, usage.node->loc.start});
        // Checked after each report, so that no more usages are examined once the context has
        // given up.
        if (context().aborted()) return;
      }
    }
  }

 private:
  // A nullable variable may fill a non-null position only when a non-null default
  // (of the variable or of the position) stands in for a missing value.
  bool Allowed(const schema::TypeRef& variable_type, const ast::Value* variable_default,
               const schema::TypeRef& location_type, const ast::Value* location_default) const {
    // For a variable Int in a position Int!, a default of 5 lets the check go on with Int against
    // Int; with no default on either side it fails at once.
    if (location_type.IsNonNull() && !variable_type.IsNonNull()) {
      const bool variable_has_default =
          variable_default != nullptr && variable_default->kind != ast::Kind::kNullValue;
      if (!variable_has_default && location_default == nullptr) return false;
      return schema().IsTypeSubTypeOf(variable_type, *location_type.of_type);
    }
    // Here the variable's own nullability counts: Int! fits a position Int, while [Int] does not
    // fit [Int!].
    return schema().IsTypeSubTypeOf(variable_type, location_type);
  }
};

}  // namespace

std::unique_ptr<Rule> MakeVariablesInAllowedPosition(ValidationContext& c) {
  return std::make_unique<VariablesInAllowedPosition>(c);
}

}  // namespace graphql::validation
