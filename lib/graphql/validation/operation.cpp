/*
 * Finds the requested operation by a linear scan and returns a pointer to a node of the document,
 * which must therefore outlive the result.
 */
#include "lib/graphql/validation/operation.h"

#include <string>

namespace graphql::validation {

std::expected<const ast::OperationDefinition*, Error> GetOperation(const ast::Document& document,
                                                                   std::string_view name) {
  auto operations = document.operations();
  if (operations.empty()) return std::unexpected(Error("no operation provided"));
  // Needed for a sole operation that has a name, which the loop below would not match.
  if (name.empty() && operations.size() == 1) return operations.front();
  for (const ast::OperationDefinition* op : operations) {
    if (op->name.value == name) return op;
  }
  std::string message = "operation ";
  message += name;
  message += " not found";
  return std::unexpected(Error(std::move(message)));
}

}  // namespace graphql::validation
