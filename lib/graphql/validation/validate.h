// Validation of executable documents against a schema (October 2021 specification,
// section 5), with the reference implementation's rules, messages and error positions.
//
// Validate runs every rule in one walk over the document. It never throws for any
// input the parser accepts, and its cost stays bounded for adversarial documents:
// overlapping-field checks memoise comparisons and stop at a fixed amount of work
// (see overlapping_fields_can_be_merged.cpp), fragment traversals are iterative, and
// at most ValidateOptions::max_errors errors are collected.
//
// A document the rules find valid then has every operation checked against the engine's
// budgets once fragments are expanded (lib/graphql/language/limits.h): nesting depth, selected
// fields and root fields that call resolvers. Their errors carry the rules
// "SelectionDepthLimit", "SelectedFieldsLimit" and "ResolverRootFieldsLimit" and the
// location of the first field past the limit. The step is linear in the document.
#ifndef GRAPHQL_VALIDATION_VALIDATE_H_
#define GRAPHQL_VALIDATION_VALIDATE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/graphql/language/ast.h"
#include "lib/graphql/language/error.h"
#include "lib/graphql/language/source.h"
#include "lib/graphql/schema/schema.h"

namespace graphql::validation {

struct ValidateOptions {
  // After this many errors validation stops and appends one more error without
  // locations: "Too many validation errors, error limit reached. Validation aborted."
  std::size_t max_errors = 100;
};

// Every violation found in `document`; empty means valid. Each is an Error (error.h) with
// the message (e.g. `Cannot query field "foo" on type "Query".`), every position it
// concerns in the order the rule names them (none only for the "error limit reached"
// error) and the rule (e.g. "FieldsOnCorrectType"; the limit error names the rule whose
// report reached it). The document and the schema are only read, so several threads may
// validate at once.
std::vector<Error> Validate(const schema::Schema& schema, const ast::Document& document,
                            const ValidateOptions& options = {});

// An operation's size as the budgets count it, fragments expanded (counts saturate).
// Meant for documents the rules found valid; a fragment that spreads itself counts as
// empty where it is met again.
struct OperationSize {
  uint32_t depth = 0;                 // level of the deepest field (root fields: 1)
  uint64_t fields = 0;                // fields, each once for every place it ends up
  uint32_t resolver_root_fields = 0;  // response keys of root fields other than meta fields
};
OperationSize MeasureOperation(const ast::Document& document,
                               const ast::OperationDefinition& operation);

}  // namespace graphql::validation

#endif  // GRAPHQL_VALIDATION_VALIDATE_H_
