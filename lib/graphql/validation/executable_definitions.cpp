// A request may hold only operations and fragments.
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

// Works per definition: each callback turns one type-system definition into one error placed at
// its start, and the walk goes on, so a document with three such definitions gets three errors.
class ExecutableDefinitions final : public Rule {
 public:
  explicit ExecutableDefinitions(ValidationContext& c) : Rule(c, "ExecutableDefinitions") {}

  void EnterTypeSystemDefinition(const ast::Definition& definition) override {
    std::string name;
    // A schema definition has no name of its own, so the plain word stands in the message, giving
    // "The schema definition is not executable."; types and directives go through Quote.
    if (ast::As<ast::SchemaDefinition>(&definition) != nullptr) {
      name = "schema";
    } else if (const auto* type = ast::As<ast::TypeDefinition>(&definition)) {
      name = Quote(type->name.value);
    } else if (const auto* directive = ast::As<ast::DirectiveDefinition>(&definition)) {
      name = Quote(directive->name.value);
    }
    Report("The " + name + " definition is not executable.", {definition.loc.start});
  }
};

}  // namespace

std::unique_ptr<Rule> MakeExecutableDefinitions(ValidationContext& c) {
  return std::make_unique<ExecutableDefinitions>(c);
}

}  // namespace graphql::validation
