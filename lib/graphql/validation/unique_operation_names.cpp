// Operation names pick the operation to run, so they must be unique.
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

// Records the first position of each operation name across the document and reports every later
// operation that reuses it. Queries, mutations and subscriptions share one set of names.
class UniqueOperationNames final : public Rule {
 public:
  explicit UniqueOperationNames(ValidationContext& c) : Rule(c, "UniqueOperationNames") {}

  void EnterOperation(const ast::OperationDefinition& op) override {
    // Anonymous operations have no name to compare, so two of them do not clash here.
    if (op.name.empty()) return;
    auto [it, inserted] = known_.try_emplace(op.name.value, op.name.start);
    if (!inserted) {
      Report("There can be only one operation named " + Quote(op.name.value) + ".",
             {it->second, op.name.start});
    }
  }

 private:
  // Keys are views into text that must outlive the rule.
  std::unordered_map<std::string_view, uint32_t> known_;
};

}  // namespace

std::unique_ptr<Rule> MakeUniqueOperationNames(ValidationContext& c) {
  return std::make_unique<UniqueOperationNames>(c);
}

}  // namespace graphql::validation
