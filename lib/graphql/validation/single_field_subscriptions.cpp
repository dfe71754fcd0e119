// A subscription streams the events of exactly one root field, and never an
// introspection field.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/graphql/validation/rule.h"

namespace graphql::validation {
namespace {

// For each subscription operation, gathers the root fields it reaches directly or through
// fragments, grouped by response key, and then checks the groups. One error covers having more
// than one key, and a separate one is raised for each key whose field is an introspection field.
// All working state is local to a call, so operations in one document do not affect each other.
class SingleFieldSubscriptions final : public Rule {
 public:
  explicit SingleFieldSubscriptions(ValidationContext& c) : Rule(c, "SingleFieldSubscriptions") {}

  void EnterOperation(const ast::OperationDefinition& op) override {
    if (op.operation != ast::OperationType::kSubscription) return;
    const schema::NamedType* root = schema().subscription_type();
    if (root == nullptr) return;
    std::vector<std::pair<std::string_view, std::vector<const ast::Field*>>> fields =
        CollectRootFields(*root, *op.selection_set);
    const std::string subject = op.name.empty() ? std::string("Anonymous Subscription")
                                                : "Subscription " + Quote(op.name.value);
    // Keys are counted, not nodes: `{ newDog newDog }` forms one group and passes, while `{ a:
    // newDog b: newDog }` forms two.
    if (fields.size() > 1) {
      std::vector<uint32_t> extra;
      // The first key counts as the permitted one, so positions are taken from index 1 on,
      // including repeats under the same key.
      for (std::size_t i = 1; i < fields.size(); ++i) {
        for (const ast::Field* field : fields[i].second) extra.push_back(field->loc.start);
      }
      Report(subject + " must select only one top level field.", std::move(extra));
    }
    for (const auto& [key, nodes] : fields) {
      // The field name is tested rather than the key, so the alias in `a: __typename` does not
      // hide it.
      if (!nodes.front()->name.value.starts_with("__")) continue;
      std::vector<uint32_t> offsets;
      for (const ast::Field* field : nodes) offsets.push_back(field->loc.start);
      Report(subject + " must not select an introspection top level field.", std::move(offsets));
    }
  }

 private:
  // The root fields grouped by response key, the way execution collects them (no
  // variables are known here, so a directive that depends on one keeps its selection).
  std::vector<std::pair<std::string_view, std::vector<const ast::Field*>>> CollectRootFields(
      const schema::NamedType& root, const ast::SelectionSet& set) {
    std::vector<std::pair<std::string_view, std::vector<const ast::Field*>>> out;
    // Maps a response key to its position in `out`, which itself keeps the keys in the order they
    // are first met.
    std::unordered_map<std::string_view, std::size_t> index;
    // Each fragment is expanded at most once per operation, which also ends the walk when
    // fragments spread each other in a cycle.
    std::unordered_set<std::string_view> visited;
    struct Frame {
      const ast::SelectionSet* set;
      std::size_t next;
    };
    std::vector<Frame> stack{{&set, 0}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.set->selections.size()) {
        stack.pop_back();
        continue;
      }
      // The cursor advances before any push below, because push_back may reallocate the stack and
      // leave `frame` dangling. When the pushed fragment is used up, this set resumes at the next
      // selection.
      const ast::Selection* selection = frame.set->selections[frame.next++];
      if (const auto* field = ast::As<ast::Field>(selection)) {
        if (!Included(field->directives)) continue;
        auto [it, inserted] = index.try_emplace(field->ResponseKey(), out.size());
        if (inserted) out.push_back({field->ResponseKey(), {}});
        out[it->second].second.push_back(field);
      } else if (const auto* inline_fragment = ast::As<ast::InlineFragment>(selection)) {
        if (!Included(inline_fragment->directives) ||
            !ConditionMatches(inline_fragment->type_condition, root)) {
          continue;
        }
        stack.push_back({inline_fragment->selection_set, 0});
      } else if (const auto* spread = ast::As<ast::FragmentSpread>(selection)) {
        if (visited.contains(spread->name.value) || !Included(spread->directives)) continue;
        // Marked only after the directives let the spread through, so a spread dropped by
        // `@skip(if: true)` does not block a later one of the same fragment.
        visited.insert(spread->name.value);
        const ast::FragmentDefinition* fragment = context().Fragment(spread->name.value);
        if (fragment == nullptr || !ConditionMatches(fragment->type_condition, root)) continue;
        stack.push_back({fragment->selection_set, 0});
      }
    }
    return out;
  }

  static bool Included(ast::List<ast::Directive> directives) {
    for (const ast::Directive& directive : directives) {
      const bool skip = directive.name.value == "skip";
      if (!skip && directive.name.value != "include") continue;
      for (const ast::Argument& argument : directive.arguments) {
        const auto* literal = ast::As<ast::BooleanValue>(argument.value);
        if (argument.name.value != "if" || literal == nullptr) continue;
        // One comparison serves both directives: `@skip(if: true)` gives true == true and
        // `@include(if: false)` gives false == false, and both exclude the selection.
        if (literal->value == skip) return false;
      }
    }
    return true;
  }

  // Decides whether a fragment applies to the root type. No condition matches, an unknown type
  // does not, and an interface or union matches only if the root is one of its subtypes.
  bool ConditionMatches(const ast::NamedType* condition, const schema::NamedType& root) const {
    if (condition == nullptr) return true;
    const schema::NamedType* type = schema().FindType(condition->name.value);
    if (type == nullptr) return false;
    if (type == &root) return true;
    return type->IsAbstract() && schema().IsSubType(*type, root);
  }
};

}  // namespace

std::unique_ptr<Rule> MakeSingleFieldSubscriptions(ValidationContext& c) {
  return std::make_unique<SingleFieldSubscriptions>(c);
}

}  // namespace graphql::validation
