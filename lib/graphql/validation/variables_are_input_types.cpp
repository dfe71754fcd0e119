// Variables carry input values, so their types must be input types.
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

// Checks one variable definition at a time, with no state kept between them. A type that
// TypeFromAst cannot resolve gives null and is passed over here without a report.
class VariablesAreInputTypes final : public Rule {
 public:
  explicit VariablesAreInputTypes(ValidationContext& c) : Rule(c, "VariablesAreInputTypes") {}

  void EnterVariableDefinition(const ast::VariableDefinition& definition) override {
    const schema::TypeRef* type = context().TypeFromAst(*definition.type);
    // The test is on the named type inside the wrappers, so a variable of type [User!] is judged
    // by User alone.
    if (type != nullptr && !type->named->IsInputType()) {
      Report("Variable \"$" + std::string(definition.variable->name.value) +
                 "\" cannot be non-input type " + Quote(PrintType(*definition.type)) + ".",
             {definition.type->loc.start});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeVariablesAreInputTypes(ValidationContext& c) {
  return std::make_unique<VariablesAreInputTypes>(c);
}

}  // namespace graphql::validation
