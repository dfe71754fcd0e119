// Directives must be defined by the schema and used where their definition allows.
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

// Each use of a directive gets at most one error, because the location can only be judged once a
// definition is found.
class KnownDirectives final : public Rule {
 public:
  explicit KnownDirectives(ValidationContext& c) : Rule(c, "KnownDirectives") {}

  void EnterDirective(const ast::Directive& directive, ast::DirectiveLocation location) override {
    const schema::DirectiveDefinition* def = schema().FindDirective(directive.name.value);
    if (def == nullptr) {
      Report("Unknown directive \"@" + std::string(directive.name.value) + "\".",
             {directive.loc.start});
    } else if (!def->HasLocation(location)) {
      // The directive exists but not for this place: with the standard @include, which is meant
      // for fields and fragments, a use on a query operation ends here. The location comes from
      // the walk, not from the directive node.
      Report("Directive \"@" + std::string(directive.name.value) + "\" may not be used on " +
                 std::string(ast::DirectiveLocationName(location)) + ".",
             {directive.loc.start});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeKnownDirectives(ValidationContext& c) {
  return std::make_unique<KnownDirectives>(c);
}

}  // namespace graphql::validation
