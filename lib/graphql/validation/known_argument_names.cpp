// Arguments must be declared by their field or directive.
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

// Directive arguments are checked all together when the directive is entered, against its
// definition. Field arguments are checked one by one as the walk reaches them, from what the
// context has resolved. in_directive_ keeps the two paths apart.
class KnownArgumentNames final : public Rule {
 public:
  explicit KnownArgumentNames(ValidationContext& c) : Rule(c, "KnownArgumentNames") {}

  void EnterDirective(const ast::Directive& directive, ast::DirectiveLocation) override {
    // Set before the lookup can return early: the arguments of an unknown directive must not be
    // taken for arguments of the surrounding field.
    in_directive_ = true;
    const schema::DirectiveDefinition* def = schema().FindDirective(directive.name.value);
    if (def == nullptr) return;
    for (const ast::Argument& argument : directive.arguments) {
      if (def->FindArgument(argument.name.value) != nullptr) continue;
      std::vector<std::string_view> names;
      for (const schema::InputValue& known : def->arguments) names.push_back(known.name);
      Report("Unknown argument " + Quote(argument.name.value) + " on directive \"@" +
                 std::string(directive.name.value) + "\"." +
                 DidYouMean(SuggestionList(argument.name.value, names)),
             {argument.loc.start});
      // This loop runs inside a single callback, so it has to look for an abort itself after each
      // report.
      if (context().aborted()) return;
    }
  }
  void LeaveDirective(const ast::Directive&) override { in_directive_ = false; }
  void EnterArgument(const ast::Argument& argument) override {
    if (in_directive_) return;
    const schema::Field* field = context().field_def();
    const schema::NamedType* parent = context().parent_type();
    // A non-null argument() means that the field declares it. With no field or parent type there
    // is no list of arguments to compare with.
    if (context().argument() != nullptr || field == nullptr || parent == nullptr) return;
    std::vector<std::string_view> names;
    for (const schema::InputValue& known : field->arguments) names.push_back(known.name);
    Report("Unknown argument " + Quote(argument.name.value) + " on field " +
               Quote(std::string(parent->name()) + "." + std::string(field->name)) + "." +
               DidYouMean(SuggestionList(argument.name.value, names)),
           {argument.loc.start});
  }

 private:
  // True between entering and leaving a directive, while EnterArgument must stay silent.
  bool in_directive_ = false;
};

}  // namespace

std::unique_ptr<Rule> MakeKnownArgumentNames(ValidationContext& c) {
  return std::make_unique<KnownArgumentNames>(c);
}

}  // namespace graphql::validation
