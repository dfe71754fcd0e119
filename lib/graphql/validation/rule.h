// The interface every validation rule implements: hooks called while one walker goes
// over the document. A rule keeps its own state; the walker updates the shared
// ValidationContext before a rule's enter hook and after its leave hook, so the types
// seen in both are those of the node itself.
#ifndef GRAPHQL_VALIDATION_RULE_H_
#define GRAPHQL_VALIDATION_RULE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/graphql/language/ast.h"
#include "lib/graphql/validation/validation_context.h"

namespace graphql::validation {

class Rule {
 public:
  Rule(ValidationContext& context, std::string_view name) : context_(context), name_(name) {}
  virtual ~Rule() = default;
  std::string_view name() const { return name_; }

  virtual void EnterDocument(const ast::Document&) {}
  virtual void LeaveDocument(const ast::Document&) {}
  // A type-system definition or extension inside a request document.
  virtual void EnterTypeSystemDefinition(const ast::Definition&) {}
  virtual void EnterOperation(const ast::OperationDefinition&) {}
  virtual void LeaveOperation(const ast::OperationDefinition&) {}
  virtual void EnterFragmentDefinition(const ast::FragmentDefinition&) {}
  virtual void LeaveFragmentDefinition(const ast::FragmentDefinition&) {}
  virtual void EnterVariableDefinition(const ast::VariableDefinition&) {}
  virtual void LeaveVariableDefinition(const ast::VariableDefinition&) {}
  // A type condition or the innermost type of a variable definition.
  virtual void EnterNamedType(const ast::NamedType&) {}
  virtual void EnterSelectionSet(const ast::SelectionSet&) {}
  virtual void LeaveSelectionSet(const ast::SelectionSet&) {}
  virtual void EnterField(const ast::Field&) {}
  virtual void LeaveField(const ast::Field&) {}
  virtual void EnterInlineFragment(const ast::InlineFragment&) {}
  virtual void LeaveInlineFragment(const ast::InlineFragment&) {}
  virtual void EnterFragmentSpread(const ast::FragmentSpread&) {}
  // The directive list of a node (possibly empty), before its directives are entered.
  virtual void EnterDirectives(ast::List<ast::Directive>, ast::DirectiveLocation) {}
  virtual void EnterDirective(const ast::Directive&, ast::DirectiveLocation) {}
  virtual void LeaveDirective(const ast::Directive&) {}
  virtual void EnterArgument(const ast::Argument&) {}
  virtual void LeaveArgument(const ast::Argument&) {}
  // Every value: argument values, default values, list items, object field values.
  virtual void EnterValue(const ast::Value&) {}
  virtual void LeaveValue(const ast::Value&) {}
  virtual void EnterObjectField(const ast::ObjectField&) {}
  virtual void LeaveObjectField(const ast::ObjectField&) {}

 protected:
  ValidationContext& context() { return context_; }
  const schema::Schema& schema() const { return context_.schema(); }
  const ast::Document& document() const { return context_.document(); }
  void Report(std::string message, std::vector<uint32_t> offsets) {
    context_.Report(name_, std::move(message), std::move(offsets));
  }

 private:
  ValidationContext& context_;
  std::string_view name_;
};

using RuleFactory = std::unique_ptr<Rule> (*)(ValidationContext&);

// One factory per rule, defined in the rule's own file.
std::unique_ptr<Rule> MakeExecutableDefinitions(ValidationContext&);
std::unique_ptr<Rule> MakeUniqueOperationNames(ValidationContext&);
std::unique_ptr<Rule> MakeLoneAnonymousOperation(ValidationContext&);
std::unique_ptr<Rule> MakeKnownOperationTypes(ValidationContext&);
std::unique_ptr<Rule> MakeSingleFieldSubscriptions(ValidationContext&);
std::unique_ptr<Rule> MakeKnownTypeNames(ValidationContext&);
std::unique_ptr<Rule> MakeFragmentsOnCompositeTypes(ValidationContext&);
std::unique_ptr<Rule> MakeVariablesAreInputTypes(ValidationContext&);
std::unique_ptr<Rule> MakeScalarLeafs(ValidationContext&);
std::unique_ptr<Rule> MakeFieldsOnCorrectType(ValidationContext&);
std::unique_ptr<Rule> MakeUniqueFragmentNames(ValidationContext&);
std::unique_ptr<Rule> MakeKnownFragmentNames(ValidationContext&);
std::unique_ptr<Rule> MakeNoUnusedFragments(ValidationContext&);
std::unique_ptr<Rule> MakePossibleFragmentSpreads(ValidationContext&);
std::unique_ptr<Rule> MakeNoFragmentCycles(ValidationContext&);
std::unique_ptr<Rule> MakeUniqueVariableNames(ValidationContext&);
std::unique_ptr<Rule> MakeNoUndefinedVariables(ValidationContext&);
std::unique_ptr<Rule> MakeNoUnusedVariables(ValidationContext&);
std::unique_ptr<Rule> MakeKnownDirectives(ValidationContext&);
std::unique_ptr<Rule> MakeUniqueDirectivesPerLocation(ValidationContext&);
std::unique_ptr<Rule> MakeKnownArgumentNames(ValidationContext&);
std::unique_ptr<Rule> MakeUniqueArgumentNames(ValidationContext&);
std::unique_ptr<Rule> MakeValuesOfCorrectType(ValidationContext&);
std::unique_ptr<Rule> MakeProvidedRequiredArguments(ValidationContext&);
std::unique_ptr<Rule> MakeVariablesInAllowedPosition(ValidationContext&);
std::unique_ptr<Rule> MakeOverlappingFieldsCanBeMerged(ValidationContext&);
std::unique_ptr<Rule> MakeUniqueInputFieldNames(ValidationContext&);

// The step after the rules, run only when they found nothing: every operation's budgets
// once fragments are expanded (operation_limits.cpp, lib/graphql/language/limits.h).
void CheckOperationLimits(ValidationContext&);

}  // namespace graphql::validation

#endif  // GRAPHQL_VALIDATION_RULE_H_
