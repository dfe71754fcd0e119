// An argument is given at most once per field or directive.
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

// Groups the arguments of one field or directive by name and reports each repeated name once, with
// the positions of all its occurrences. Both hooks feed the same check, which keeps nothing
// between calls.
class UniqueArgumentNames final : public Rule {
 public:
  explicit UniqueArgumentNames(ValidationContext& c) : Rule(c, "UniqueArgumentNames") {}

  void EnterField(const ast::Field& field) override { Check(field.arguments); }
  void EnterDirective(const ast::Directive& directive, ast::DirectiveLocation) override {
    Check(directive.arguments);
  }

 private:
  void Check(ast::List<ast::Argument> arguments) {
    if (arguments.size() < 2) return;
    std::vector<std::string_view> order;
    std::unordered_map<std::string_view, std::vector<uint32_t>> groups;
    for (const ast::Argument& argument : arguments) {
      auto& group = groups[argument.name.value];
      // An empty group means the name is new. The separate list is needed because unordered_map
      // has no defined iteration order; with it, errors follow the source.
      if (group.empty()) order.push_back(argument.name.value);
      group.push_back(argument.name.start);
    }
    for (std::string_view name : order) {
      auto& group = groups[name];
      if (group.size() > 1) {
        // Moving the group out is fine since `order` holds each name once: `(a, b, a)` yields a,
        // b.
        Report("There can be only one argument named " + Quote(name) + ".", std::move(group));
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeUniqueArgumentNames(ValidationContext& c) {
  return std::make_unique<UniqueArgumentNames>(c);
}

}  // namespace graphql::validation
