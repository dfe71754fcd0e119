// An anonymous operation cannot be selected by name, so it must stand alone.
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

// Needs the total before the first operation is entered, so it is taken in EnterDocument. Two
// anonymous operations give two errors; one anonymous beside one named gives one, on the anonymous
// operation. Fragments do not count, so an anonymous operation may have some beside it.
class LoneAnonymousOperation final : public Rule {
 public:
  explicit LoneAnonymousOperation(ValidationContext& c) : Rule(c, "LoneAnonymousOperation") {}

  void EnterDocument(const ast::Document& document) override {
    count_ = document.operations().size();
  }
  void EnterOperation(const ast::OperationDefinition& op) override {
    if (op.name.empty() && count_ > 1) {
      Report("This anonymous operation must be the only defined operation.", {op.loc.start});
    }
  }

 private:
  std::size_t count_ = 0;
};

}  // namespace

std::unique_ptr<Rule> MakeLoneAnonymousOperation(ValidationContext& c) {
  return std::make_unique<LoneAnonymousOperation>(c);
}

}  // namespace graphql::validation
