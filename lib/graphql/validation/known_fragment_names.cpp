// Every spread must name a fragment of the document.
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

// Looks up each spread by name through the context, so a fragment defined further down the
// document is found too. The error points at the name inside the spread, and a missing fragment
// spread twice gives two errors.
class KnownFragmentNames final : public Rule {
 public:
  explicit KnownFragmentNames(ValidationContext& c) : Rule(c, "KnownFragmentNames") {}

  void EnterFragmentSpread(const ast::FragmentSpread& spread) override {
    if (context().Fragment(spread.name.value) == nullptr) {
      Report("Unknown fragment " + Quote(spread.name.value) + ".", {spread.name.start});
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeKnownFragmentNames(ValidationContext& c) {
  return std::make_unique<KnownFragmentNames>(c);
}

}  // namespace graphql::validation
