// Spreads refer to fragments by name, so names must be unique.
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

// Remembers where each fragment name was first defined and reports every later definition against
// that position. The map lives as long as the rule, since the clash is between separate
// definitions.
class UniqueFragmentNames final : public Rule {
 public:
  explicit UniqueFragmentNames(ValidationContext& c) : Rule(c, "UniqueFragmentNames") {}

  void EnterFragmentDefinition(const ast::FragmentDefinition& fragment) override {
    // An existing entry is left unchanged, so a third definition is also paired with the first.
    auto [it, inserted] = known_.try_emplace(fragment.name.value, fragment.name.start);
    if (!inserted) {
      Report("There can be only one fragment named " + Quote(fragment.name.value) + ".",
             {it->second, fragment.name.start});
    }
  }

 private:
  // Keys are views, so the text they point to must outlive the rule.
  std::unordered_map<std::string_view, uint32_t> known_;
};

}  // namespace

std::unique_ptr<Rule> MakeUniqueFragmentNames(ValidationContext& c) {
  return std::make_unique<UniqueFragmentNames>(c);
}

}  // namespace graphql::validation
