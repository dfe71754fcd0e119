// Non-null arguments without a default must be given.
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

// Reports each required argument that a field or directive leaves out. Both leave hooks look up
// the definition, walk its declared arguments and search the written ones by name, so one node can
// raise several errors, all located at its start. The rule holds no state of its own.
class ProvidedRequiredArguments final : public Rule {
 public:
  explicit ProvidedRequiredArguments(ValidationContext& c) : Rule(c, "ProvidedRequiredArguments") {}

  void LeaveField(const ast::Field& field) override {
    const schema::Field* def = context().field_def();
    // A field the schema doesn't know has no argument list to check against, so it raises nothing
    // here.
    if (def == nullptr) return;
    for (const schema::InputValue& argument : def->arguments) {
      if (!IsRequired(argument) || Provided(field.arguments, argument.name)) continue;
      Report("Field " + Quote(def->name) + " argument " + Quote(argument.name) + " of type " +
                 Quote(argument.type->ToString()) + " is required, but it was not provided.",
             {field.loc.start});
    }
  }
  void LeaveDirective(const ast::Directive& directive) override {
    const schema::DirectiveDefinition* def = schema().FindDirective(directive.name.value);
    if (def == nullptr) return;
    for (const schema::InputValue& argument : def->arguments) {
      if (!IsRequired(argument) || Provided(directive.arguments, argument.name)) continue;
      Report("Directive \"@" + std::string(def->name) + "\" argument " + Quote(argument.name) +
                 " of type " + Quote(argument.type->ToString()) +
                 " is required, but it was not provided.",
             {directive.loc.start});
    }
  }

 private:
  static bool IsRequired(const schema::InputValue& argument) {
    // Both halves matter: `Int!` is required, while `Int! = 0` and `Int` may be left out.
    return argument.type->IsNonNull() && argument.default_value == nullptr;
  }
  static bool Provided(ast::List<ast::Argument> arguments, std::string_view name) {
    for (const ast::Argument& argument : arguments) {
      // Only the name is compared, so an argument written with the value null counts as provided,
      // and a duplicated one is found at its first occurrence.
      if (argument.name.value == name) return true;
    }
    return false;
  }
};

}  // namespace

std::unique_ptr<Rule> MakeProvidedRequiredArguments(ValidationContext& c) {
  return std::make_unique<ProvidedRequiredArguments>(c);
}

}  // namespace graphql::validation
