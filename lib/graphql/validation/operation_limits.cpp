// The budgets of an operation once its fragments are expanded (lib/graphql/language/limits.h):
// how deep its fields nest, how many fields it selects and how many root fields call
// resolvers. Checked after the rules, only on a document they found valid, so every
// spread names exactly one fragment and fragments never spread themselves.
//
// Each fragment is measured once, after the fragments it spreads, and an operation then
// in one walk over its own text: the cost is linear in the document however often its
// fragments are spread, and counts saturate instead of overflowing. Measuring recurses
// along the syntax tree only (which the parser bounds); every walk that follows spreads
// uses an explicit stack, since a chain of fragments may be thousands long.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "lib/graphql/language/limits.h"
#include "lib/graphql/language/parser.h"
#include "lib/graphql/validation/rule.h"

namespace graphql::validation {
namespace {

static_assert(kMaxSelectionDepth == kDefaultMaxDepth,
              "fragments must not nest deeper than the parser lets a plain document");

constexpr std::string_view kDepthRule = "SelectionDepthLimit";
constexpr std::string_view kFieldsRule = "SelectedFieldsLimit";
constexpr std::string_view kRootFieldsRule = "ResolverRootFieldsLimit";

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

uint32_t SaturatingIncrement(uint32_t a) {
  return a == std::numeric_limits<uint32_t>::max() ? a : a + 1;
}

// The size of a selection set whose own fields are at level 1.
struct Size {
  uint32_t depth = 0;   // the deepest field's level
  uint64_t fields = 0;  // fields of the expanded tree
};

using Selections = std::span<const ast::Selection* const>;

bool IsMetaField(const ast::Field& field) {
  std::string_view name = field.name.value;
  return name == "__typename" || name == "__schema" || name == "__type";
}

// A walk over selections in document order, entering the sets the caller asks for, on an
// explicit stack. Each set entered carries a `Mark` of the caller's (such as the level of
// its fields), which comes back with each of its selections.
template <typename Mark = std::monostate>
class SelectionWalk {
 public:
  explicit SelectionWalk(Selections first, Mark mark = {}) : stack_{{first, mark}} {}

  // The next selection of the set entered last that has any left, and that set's mark;
  // null once every set is read.
  const ast::Selection* Next(Mark* mark = nullptr) {
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.rest.empty()) {
        stack_.pop_back();
        continue;
      }
      const ast::Selection* selection = frame.rest.front();
      frame.rest = frame.rest.subspan(1);
      if (mark != nullptr) *mark = frame.mark;
      return selection;
    }
    return nullptr;
  }

  // Reads `set` before the rest of the set the last selection came from.
  void Enter(Selections set, Mark mark = {}) { stack_.push_back({set, mark}); }

 private:
  struct Frame {
    Selections rest;  // not read yet
    [[no_unique_address]] Mark mark;
  };
  std::vector<Frame> stack_;
};

// A set that stays a vector (searched in order) while it is small, as it is for real
// documents, and becomes a hash set once it is not.
template <typename T>
class SmallSet {
 public:
  // False when `value` was in the set already.
  bool Insert(T value) {
    if (large_.empty()) {
      for (const T& v : small_) {
        if (v == value) return false;
      }
      small_.push_back(value);
      if (small_.size() == kLarge) large_.insert(small_.begin(), small_.end());
      return true;
    }
    return large_.insert(value).second;
  }
  size_t size() const { return large_.empty() ? small_.size() : large_.size(); }

 private:
  static constexpr size_t kLarge = 64;
  std::vector<T> small_;
  std::unordered_set<T> large_;
};

class Measurer {
 public:
  // Measures every fragment of the document.
  explicit Measurer(const ast::Document& document) : document_(document) {
    fragments_.reserve(document.fragments().size());
    for (const ast::FragmentDefinition* fragment : document.fragments()) {
      fragments_.push_back({fragment, {}, State::kUnseen});
    }
    std::sort(fragments_.begin(), fragments_.end(),
              [](const Fragment& a, const Fragment& b) { return a.definition < b.definition; });
    for (Fragment& fragment : fragments_) MeasureFragment(fragment);
  }

  Size Measure(const ast::OperationDefinition& operation) const {
    return Compute(*operation.selection_set);
  }

  // The first field, in document order of the expanded tree, whose level is past `limit`
  // (the operation must be deeper than that).
  const ast::Field* FirstFieldDeeperThan(const ast::OperationDefinition& operation,
                                         uint32_t limit) {
    // Each set is marked with the level of its own fields.
    SelectionWalk<uint32_t> walk(operation.selection_set->selections, 1);
    // Only selections that reach past the limit are entered, so the first field found
    // past it is the first in document order.
    auto reaches = [&](const ast::SelectionSet& set, uint32_t level) {
      return uint64_t{level} - 1 + SizeOf(set).depth > limit;
    };
    uint32_t level = 0;
    while (const ast::Selection* selection = walk.Next(&level)) {
      if (const auto* field = ast::As<ast::Field>(selection)) {
        if (level > limit) return field;
        const ast::SelectionSet* sub = field->selection_set;
        if (sub != nullptr && reaches(*sub, level + 1)) walk.Enter(sub->selections, level + 1);
      } else if (const ast::SelectionSet* inner = InnerSet(*selection)) {
        if (reaches(*inner, level)) walk.Enter(inner->selections, level);
      }
    }
    return nullptr;
  }

  // The field that is number `limit` + 1 in document order of the expanded tree (the
  // operation must select more than `limit` fields).
  const ast::Field* FieldPast(const ast::OperationDefinition& operation, uint64_t limit) {
    uint64_t room = limit;  // fields that still fit
    SelectionWalk<> walk(operation.selection_set->selections);
    while (const ast::Selection* selection = walk.Next()) {
      const ast::SelectionSet* enter = nullptr;
      if (const auto* field = ast::As<ast::Field>(selection)) {
        if (room == 0) return field;
        --room;
        enter = field->selection_set;
      } else {
        enter = InnerSet(*selection);
      }
      if (enter == nullptr) continue;
      uint64_t n = SizeOf(*enter).fields;
      if (n > room) {
        walk.Enter(enter->selections);
      } else {
        room -= n;
      }
    }
    return nullptr;
  }

 private:
  enum class State : uint8_t { kUnseen, kMeasuring, kMeasured };
  struct Fragment {
    const ast::FragmentDefinition* definition;
    Size size;
    State state;
  };

  // The entry of a fragment (sorted by address), or null.
  Fragment* Find(const ast::FragmentDefinition* definition) {
    auto it = std::lower_bound(
        fragments_.begin(), fragments_.end(), definition,
        [](const Fragment& f, const ast::FragmentDefinition* d) { return f.definition < d; });
    return it != fragments_.end() && it->definition == definition ? &*it : nullptr;
  }
  const Fragment* Find(const ast::FragmentDefinition* definition) const {
    return const_cast<Measurer*>(this)->Find(definition);
  }
  const Fragment* Find(const ast::FragmentSpread& spread) const {
    const ast::FragmentDefinition* definition = document_.FindFragment(spread.name.value);
    return definition != nullptr ? Find(definition) : nullptr;
  }

  // The selection set a spread or inline fragment stands for; null for a field or an
  // unknown fragment.
  const ast::SelectionSet* InnerSet(const ast::Selection& selection) const {
    if (const auto* inline_fragment = ast::As<ast::InlineFragment>(&selection)) {
      return inline_fragment->selection_set;
    }
    if (const auto* spread = ast::As<ast::FragmentSpread>(&selection)) {
      const ast::FragmentDefinition* fragment = document_.FindFragment(spread->name.value);
      return fragment != nullptr ? fragment->selection_set : nullptr;
    }
    return nullptr;
  }

  // Measures `fragment` after every fragment it spreads (depth first, explicit stack).
  // A fragment met again while its own spreads are being measured would be a cycle,
  // which the rules refuse: it then counts as empty.
  void MeasureFragment(Fragment& fragment) {
    if (fragment.state != State::kUnseen) return;
    struct Frame {
      Fragment* fragment;
      std::vector<const ast::FragmentSpread*> spreads;
      size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](Fragment& f) {
      f.state = State::kMeasuring;
      Frame frame{&f, {}, 0};
      Spreads(*f.definition->selection_set, frame.spreads);
      stack.push_back(std::move(frame));
    };
    enter(fragment);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next < frame.spreads.size()) {
        const ast::FragmentSpread* spread = frame.spreads[frame.next++];
        const ast::FragmentDefinition* definition = document_.FindFragment(spread->name.value);
        Fragment* next = definition != nullptr ? Find(definition) : nullptr;
        if (next != nullptr && next->state == State::kUnseen) enter(*next);
        continue;
      }
      Fragment& done = *frame.fragment;
      done.size = Compute(*done.definition->selection_set);
      done.state = State::kMeasured;
      stack.pop_back();
    }
  }

  // Every spread inside `set`, nested ones included (not following fragments).
  static void Spreads(const ast::SelectionSet& set, std::vector<const ast::FragmentSpread*>& out) {
    for (const ast::Selection* selection : set.selections) {
      if (const auto* spread = ast::As<ast::FragmentSpread>(selection)) {
        out.push_back(spread);
      } else if (const auto* field = ast::As<ast::Field>(selection)) {
        if (field->selection_set != nullptr) Spreads(*field->selection_set, out);
      } else if (const auto* inline_fragment = ast::As<ast::InlineFragment>(selection)) {
        Spreads(*inline_fragment->selection_set, out);
      }
    }
  }

  // The size of `set`; the fragments it spreads are measured already (or are part of a
  // cycle: then empty).
  Size Compute(const ast::SelectionSet& set) const {
    Size size;
    for (const ast::Selection* selection : set.selections) {
      Size part;
      if (const auto* field = ast::As<ast::Field>(selection)) {
        Size sub;
        if (field->selection_set != nullptr) sub = Compute(*field->selection_set);
        part.depth = SaturatingIncrement(sub.depth);
        part.fields = SaturatingAdd(sub.fields, 1);
      } else if (const auto* inline_fragment = ast::As<ast::InlineFragment>(selection)) {
        part = Compute(*inline_fragment->selection_set);
      } else if (const auto* spread = ast::As<ast::FragmentSpread>(selection)) {
        const Fragment* fragment = Find(*spread);
        if (fragment != nullptr && fragment->state == State::kMeasured) part = fragment->size;
      }
      size.depth = std::max(size.depth, part.depth);
      size.fields = SaturatingAdd(size.fields, part.fields);
    }
    return size;
  }

  // Compute, remembered: for finding a field past a limit, which asks for the sizes of
  // the sets along its way again and again.
  Size SizeOf(const ast::SelectionSet& set) {
    auto [it, inserted] = sets_.try_emplace(&set);
    if (inserted) it->second = Compute(set);
    return it->second;
  }

  const ast::Document& document_;
  std::vector<Fragment> fragments_;  // sorted by address
  std::unordered_map<const ast::SelectionSet*, Size> sets_;
};

// The root fields of `operation` that call resolvers, by response key: how many keys,
// and the first field of key number `limit` + 1 (null when there are at most `limit`).
struct RootFields {
  uint32_t keys = 0;
  const ast::Field* past_limit = nullptr;
};

RootFields ResolverRootFields(const ast::Document& document,
                              const ast::OperationDefinition& operation, uint32_t limit) {
  RootFields out;
  SmallSet<std::string_view> keys;
  SmallSet<const ast::FragmentDefinition*> entered;  // each adds its keys once
  SelectionWalk<> walk(operation.selection_set->selections);
  while (const ast::Selection* selection = walk.Next()) {
    if (const auto* field = ast::As<ast::Field>(selection)) {
      if (IsMetaField(*field) || !keys.Insert(field->ResponseKey())) continue;
      if (keys.size() == uint64_t{limit} + 1) out.past_limit = field;
    } else if (const auto* inline_fragment = ast::As<ast::InlineFragment>(selection)) {
      walk.Enter(inline_fragment->selection_set->selections);
    } else if (const auto* spread = ast::As<ast::FragmentSpread>(selection)) {
      const ast::FragmentDefinition* fragment = document.FindFragment(spread->name.value);
      if (fragment != nullptr && entered.Insert(fragment)) {
        walk.Enter(fragment->selection_set->selections);
      }
    }
  }
  out.keys = static_cast<uint32_t>(keys.size());
  return out;
}

std::string DepthMessage() {
  return "query is nested deeper than " + std::to_string(kMaxSelectionDepth) +
         " levels after fragments are expanded";
}
std::string FieldsMessage() {
  return "query selects more than " + std::to_string(kMaxSelectedFields) +
         " fields after fragments are expanded";
}
std::string RootFieldsMessage() {
  return "operation selects more than " + std::to_string(kMaxResolverRootFields) +
         " root fields that call resolvers";
}

}  // namespace

OperationSize MeasureOperation(const ast::Document& document,
                               const ast::OperationDefinition& operation) {
  Measurer measurer(document);
  Size size = measurer.Measure(operation);
  return {size.depth, size.fields,
          ResolverRootFields(document, operation, kMaxResolverRootFields).keys};
}

void CheckOperationLimits(ValidationContext& context) {
  const ast::Document& document = context.document();
  Measurer measurer(document);
  auto refuse = [&](std::string_view rule, std::string message, const ast::Field* at) {
    LogLimit("graphql: query refused: " + message);
    std::vector<uint32_t> offsets;
    if (at != nullptr) offsets.push_back(at->loc.start);
    context.Report(rule, std::move(message), std::move(offsets));
  };
  for (const ast::OperationDefinition* operation : document.operations()) {
    if (context.aborted()) return;
    Size size = measurer.Measure(*operation);
    if (size.depth > kMaxSelectionDepth) {
      refuse(kDepthRule, DepthMessage(),
             measurer.FirstFieldDeeperThan(*operation, kMaxSelectionDepth));
    }
    if (size.fields > kMaxSelectedFields) {
      refuse(kFieldsRule, FieldsMessage(), measurer.FieldPast(*operation, kMaxSelectedFields));
    }
    RootFields root = ResolverRootFields(document, *operation, kMaxResolverRootFields);
    if (root.past_limit != nullptr) refuse(kRootFieldsRule, RootFieldsMessage(), root.past_limit);
  }
}

}  // namespace graphql::validation
