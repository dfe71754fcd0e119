// A non-repeatable directive may appear once per location.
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

// Checks one directive list at a time and reports every repeat of a non-repeatable directive,
// paired with its first occurrence. Separate locations are separate calls, so they do not clash.
class UniqueDirectivesPerLocation final : public Rule {
 public:
  explicit UniqueDirectivesPerLocation(ValidationContext& c)
      : Rule(c, "UniqueDirectivesPerLocation") {}

  void EnterDirectives(ast::List<ast::Directive> directives, ast::DirectiveLocation) override {
    if (directives.size() < 2) return;
    std::unordered_map<std::string_view, uint32_t> seen;
    for (const ast::Directive& directive : directives) {
      const schema::DirectiveDefinition* def = schema().FindDirective(directive.name.value);
      // Without a definition there is no telling whether repeats are allowed, so unknown
      // directives are passed over.
      if (def == nullptr || def->repeatable) continue;
      // try_emplace keeps the first position, so three uses give two errors: first with second,
      // and first with third.
      auto [it, inserted] = seen.try_emplace(directive.name.value, directive.loc.start);
      if (!inserted) {
        Report("The directive \"@" + std::string(directive.name.value) +
                   "\" can only be used once at this location.",
               {it->second, directive.loc.start});
        if (context().aborted()) return;
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeUniqueDirectivesPerLocation(ValidationContext& c) {
  return std::make_unique<UniqueDirectivesPerLocation>(c);
}

}  // namespace graphql::validation
