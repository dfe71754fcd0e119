// A selected field must exist on the type it is selected on.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/graphql/validation/rule.h"

namespace graphql::validation {
namespace {

// Reports a field only when its parent type is known and the lookup on it failed. The message
// carries at most one hint: inline fragment types if there are some, otherwise similar field
// names.
class FieldsOnCorrectType final : public Rule {
 public:
  explicit FieldsOnCorrectType(ValidationContext& c) : Rule(c, "FieldsOnCorrectType") {}

  void EnterField(const ast::Field& field) override {
    const schema::NamedType* parent = context().parent_type();
    // Without a parent type there is nothing to look the field up on, and a non-null field_def()
    // means that it exists.
    if (parent == nullptr || context().field_def() != nullptr) return;
    std::string_view name = field.name.value;
    // On an abstract type the field may exist on some of its possible types: point to
    // an inline fragment before guessing at a misspelling.
    std::string hint = DidYouMean(SuggestedTypes(*parent, name), "to use an inline fragment on");
    if (hint.empty()) hint = DidYouMean(SuggestedFields(*parent, name));
    Report("Cannot query field " + Quote(name) + " on type " + Quote(parent->name()) + "." + hint,
           {field.loc.start});
  }

 private:
  // Collects the possible types that have the field, plus those of their interfaces that have it
  // too, most widely shared first. If Dog and Cat both have the field and both implement Being,
  // which also has it, the uses are Dog 1, Cat 1 and Being 2, so Being leads.
  std::vector<std::string_view> SuggestedTypes(const schema::NamedType& type,
                                               std::string_view name) const {
    // The empty list is what lets EnterField fall through to field names.
    if (!type.IsAbstract()) return {};
    struct Candidate {
      const schema::NamedType* type;
      int uses;
    };
    std::vector<Candidate> candidates;
    // A first sighting starts at 1 whatever `count` says; the flag matters only on later ones. An
    // interface's uses thus equal the number of possible types that brought it in.
    auto add = [&](const schema::NamedType* t, bool count) {
      for (Candidate& c : candidates) {
        if (c.type == t) {
          if (count) ++c.uses;
          return;
        }
      }
      candidates.push_back({t, 1});
    };
    for (const schema::NamedType* possible : type.possible_types()) {
      if (possible->FindField(name) == nullptr) continue;
      add(possible, false);
      for (const schema::NamedType* iface : possible->interfaces()) {
        if (iface->FindField(name) != nullptr) add(iface, true);
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Candidate& a, const Candidate& b) {
                       if (a.uses != b.uses) return a.uses > b.uses;
                       // On equal uses an interface goes before its own subtypes, as the wider
                       // suggestion; the mirrored test below keeps the answer consistent when the
                       // arguments are swapped. Unrelated types fall to name order.
                       if (a.type->kind() == schema::TypeKind::kInterface &&
                           schema().IsSubType(*b.type, *a.type)) {
                         return true;
                       }
                       if (b.type->kind() == schema::TypeKind::kInterface &&
                           schema().IsSubType(*a.type, *b.type)) {
                         return false;
                       }
                       return a.type->name() < b.type->name();
                     });
    std::vector<std::string_view> names;
    for (const Candidate& c : candidates) names.push_back(c.type->name());
    return names;
  }

  static std::vector<std::string_view> SuggestedFields(const schema::NamedType& type,
                                                       std::string_view name) {
    // Unions have no fields of their own to suggest.
    if (type.kind() != schema::TypeKind::kObject && type.kind() != schema::TypeKind::kInterface) {
      return {};
    }
    std::vector<std::string_view> names;
    for (const schema::Field& field : type.fields()) {
      // Meta fields are kept out of the suggestions.
      if (!field.meta) names.push_back(field.name);
    }
    return SuggestionList(name, names);
  }
};

}  // namespace

std::unique_ptr<Rule> MakeFieldsOnCorrectType(ValidationContext& c) {
  return std::make_unique<FieldsOnCorrectType>(c);
}

}  // namespace graphql::validation
