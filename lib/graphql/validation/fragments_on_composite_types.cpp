// Fragments select fields, so they can only apply to objects, interfaces and unions.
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

// Checks both places where a type condition can stand, inline fragments and fragment definitions,
// and puts the error on the condition rather than on the fragment.
class FragmentsOnCompositeTypes final : public Rule {
 public:
  explicit FragmentsOnCompositeTypes(ValidationContext& c) : Rule(c, "FragmentsOnCompositeTypes") {}

  void EnterInlineFragment(const ast::InlineFragment& fragment) override {
    // An inline fragment may omit its condition and then keeps the enclosing type. A fragment
    // definition must have one by the grammar, so the callback below dereferences it without a
    // test.
    if (fragment.type_condition == nullptr) return;
    if (IsNonComposite(*fragment.type_condition)) {
      Report("Fragment cannot condition on non composite type " +
                 Quote(fragment.type_condition->name.value) + ".",
             {fragment.type_condition->loc.start});
    }
  }
  void EnterFragmentDefinition(const ast::FragmentDefinition& fragment) override {
    if (IsNonComposite(*fragment.type_condition)) {
      Report("Fragment " + Quote(fragment.name.value) + " cannot condition on non composite type " +
                 Quote(fragment.type_condition->name.value) + ".",
             {fragment.type_condition->loc.start});
    }
  }

 private:
  // False for a name the schema does not have, so an unknown type is left to KnownTypeNames and
  // does not get a second error here.
  bool IsNonComposite(const ast::NamedType& condition) {
    const schema::NamedType* type = schema().FindType(condition.name.value);
    return type != nullptr && !type->IsComposite();
  }
};

}  // namespace

std::unique_ptr<Rule> MakeFragmentsOnCompositeTypes(ValidationContext& c) {
  return std::make_unique<FragmentsOnCompositeTypes>(c);
}

}  // namespace graphql::validation
