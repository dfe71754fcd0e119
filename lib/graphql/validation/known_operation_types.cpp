// An operation needs a root type to run on (a schema without subscriptions refuses them).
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

class KnownOperationTypes final : public Rule {
 public:
  explicit KnownOperationTypes(ValidationContext& c) : Rule(c, "KnownOperationTypes") {}

  void EnterOperation(const ast::OperationDefinition& op) override {
    if (schema().RootType(op.operation) != nullptr) return;
    Report("Schema does not support operation type " + Quote(ast::OperationTypeName(op.operation)),
           {op.loc.start});
  }
};

}  // namespace

std::unique_ptr<Rule> MakeKnownOperationTypes(ValidationContext& c) {
  return std::make_unique<KnownOperationTypes>(c);
}

}  // namespace graphql::validation
