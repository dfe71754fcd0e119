// A fragment no operation reaches is a mistake (usually a typo in a spread).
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

// Works after the walk from one set of names shared by all operations, so being reached from a
// single operation is enough.
class NoUnusedFragments final : public Rule {
 public:
  explicit NoUnusedFragments(ValidationContext& c) : Rule(c, "NoUnusedFragments") {}

  void LeaveDocument(const ast::Document& document) override {
    std::unordered_set<std::string_view> used;
    for (const ast::OperationDefinition* op : document.operations()) {
      for (const ast::FragmentDefinition* fragment :
           context().RecursivelyReferencedFragments(*op)) {
        used.insert(fragment->name.value);
      }
    }
    // Being spread is not enough, the chain has to start at an operation. If only B spreads C and
    // no operation reaches B, both are reported; two unused fragments that spread each other are
    // reported as well.
    for (const ast::FragmentDefinition* fragment : document.fragments()) {
      if (!used.contains(fragment->name.value)) {
        Report("Fragment " + Quote(fragment->name.value) + " is never used.",
               {fragment->loc.start});
      }
    }
  }
};

}  // namespace

std::unique_ptr<Rule> MakeNoUnusedFragments(ValidationContext& c) {
  return std::make_unique<NoUnusedFragments>(c);
}

}  // namespace graphql::validation
