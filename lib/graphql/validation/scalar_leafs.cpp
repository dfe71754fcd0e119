// Leaf fields have no subfields to select; composite fields need a selection.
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

// Compares a field's selection set with its type: a leaf type must not have one, and every other
// type must. The type is the one the walker pushed for the field just before calling the hook.
class ScalarLeafs final : public Rule {
 public:
  explicit ScalarLeafs(ValidationContext& c) : Rule(c, "ScalarLeafs") {}

  void EnterField(const ast::Field& field) override {
    const schema::TypeRef* type = context().type();
    // A field that could not be resolved has no type to judge by, so it passes here.
    if (type == nullptr) return;
    const std::string type_name = type->ToString();
    // The test looks through list and non-null wrappers, so a field of type [Human!]! needs a
    // selection just as Human does.
    if (type->named->IsLeaf()) {
      if (field.selection_set != nullptr) {
        Report("Field " + Quote(field.name.value) + " must not have a selection since type " +
                   Quote(type_name) + " has no subfields.",
               {field.selection_set->loc.start});
      }
    } else if (field.selection_set == nullptr) {
      Report("Field " + Quote(field.name.value) + " of type " + Quote(type_name) +
                 " must have a selection of subfields. Did you mean \"" +
                 std::string(field.name.value) + " { ... }\"?",
             {field.loc.start});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeScalarLeafs(ValidationContext& c) {
  return std::make_unique<ScalarLeafs>(c);
}

}  // namespace graphql::validation
