// A fragment whose type can never match the enclosing type would never apply.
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

// Reports inline fragments and named spreads whose type shares no possible object type with the
// selection set around them. Both enter hooks obtain the two types, from the walker's context or
// by looking the fragment up by name, and let CannotOverlap decide. Nothing is remembered between
// calls, so a fragment spread in two places is judged separately in each.
class PossibleFragmentSpreads final : public Rule {
 public:
  explicit PossibleFragmentSpreads(ValidationContext& c) : Rule(c, "PossibleFragmentSpreads") {}

  void EnterInlineFragment(const ast::InlineFragment& fragment) override {
    const schema::NamedType* fragment_type = NamedOf(context().type());
    const schema::NamedType* parent = context().parent_type();
    if (CannotOverlap(fragment_type, parent)) {
      Report("Fragment cannot be spread here as objects of type " + Quote(parent->name()) +
                 " can never be of type " + Quote(fragment_type->name()) + ".",
             {fragment.loc.start});
    }
  }
  void EnterFragmentSpread(const ast::FragmentSpread& spread) override {
    const ast::FragmentDefinition* fragment = context().Fragment(spread.name.value);
    // An undefined fragment has no type condition to compare, so this rule stays silent about it.
    if (fragment == nullptr) return;
    const schema::NamedType* fragment_type =
        schema().FindType(fragment->type_condition->name.value);
    const schema::NamedType* parent = context().parent_type();
    if (CannotOverlap(fragment_type, parent)) {
      Report("Fragment " + Quote(spread.name.value) + " cannot be spread here as objects of type " +
                 Quote(parent->name()) + " can never be of type " + Quote(fragment_type->name()) +
                 ".",
             {spread.loc.start});
    }
  }

 private:
  bool CannotOverlap(const schema::NamedType* a, const schema::NamedType* b) const {
    // Null and non-composite types give false, which keeps the rule quiet about them and lets both
    // callers dereference the two pointers once this has returned true.
    return a != nullptr && b != nullptr && a->IsComposite() && b->IsComposite() &&
           !schema().DoTypesOverlap(*a, *b);
  }
};

}  // namespace

std::unique_ptr<Rule> MakePossibleFragmentSpreads(ValidationContext& c) {
  return std::make_unique<PossibleFragmentSpreads>(c);
}

}  // namespace graphql::validation
