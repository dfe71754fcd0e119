// Fields that land on the same response key must be mergeable: same field and
// arguments (unless their parents can never be the same object), and compatible
// response shapes, recursively through sub-selections and fragments.
//
// Cost. The comparison follows the reference implementation's structure: the fields of
// a selection set are collected once per set (cached) with the names of the fragments it
// spreads; fields are compared against each other per response key, against the fields
// of each spread fragment (and the fragments those spread, iteratively), and fragments
// against each other with a memo of compared fragment pairs. On top of that:
//   - identical fields (same parent type, name, arguments and selection text) under one
//     response key are compared once, so repeating one field n times costs O(n), not n²;
//   - walks from fields into spread fragments share the fragment-pair memo, so fragment
//     chains cost linear time overall;
//   - conflicts stop being collected once they exceed the errors that can still be
//     reported, so n fields with differing arguments cost O(n) until the error limit;
//   - every field-pair comparison and fragment step counts against a fixed budget
//     (kMaxWork); a document that needs more is refused with one error rather than
//     accepted unchecked, and nesting through fragments is bounded by kMaxDepth.
// So the work is O(min(kMaxWork, sum over response keys of d²) + size of the document),
// where d is the number of distinct fields sharing a key.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/graphql/validation/rule.h"

namespace graphql::validation {
namespace {

constexpr std::size_t kMaxWork = 1'000'000;
constexpr int kMaxDepth = 300;

struct FieldEntry {
  const schema::NamedType* parent;  // the type the field is selected on (may be null)
  const ast::Field* node;
  const schema::Field* def;  // null when unknown, and for meta fields
};

// The fields of one selection set by response key (in first-seen order), and the
// fragments it spreads (each once, in first-seen order).
struct FieldsAndFragments {
  std::vector<std::pair<std::string_view, std::vector<FieldEntry>>> fields;
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::string_view> fragments;

  const std::vector<FieldEntry>* Find(std::string_view key) const {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &fields[it->second].second;
  }
};

struct Reason {
  std::string_view name;
  std::string text;          // when subs is empty
  std::vector<Reason> subs;  // conflicts of sub-fields
};

struct Conflict {
  Reason reason;
  std::vector<const ast::Field*> fields1;
  std::vector<const ast::Field*> fields2;
};

// Fragments that spread each other can repeat one sub-conflict many times over, so the
// text of a reason is cut at this many bytes (with "...") instead of growing to megabytes.
constexpr std::size_t kMaxReasonBytes = 2048;

void AppendReason(const Reason& reason, std::string& out) {
  if (reason.subs.empty()) {
    out += reason.text;
    return;
  }
  bool first = true;
  for (const Reason& sub : reason.subs) {
    if (out.size() > kMaxReasonBytes) return;
    if (!first) out += " and ";
    first = false;
    out += "subfields " + Quote(sub.name) + " conflict because ";
    AppendReason(sub, out);
  }
}

std::string ReasonMessage(const Reason& reason) {
  std::string out;
  AppendReason(reason, out);
  if (out.size() > kMaxReasonBytes) {
    out.resize(kMaxReasonBytes);
    out += "...";
  }
  return out;
}

// Remembers which pairs were compared, and whether under mutually exclusive parents.
// A pair compared without exclusivity also covers the exclusive comparison (it checked
// more), not the other way round.
class PairSet {
 public:
  bool Has(std::string_view a, std::string_view b, bool exclusive) const {
    auto it = pairs_.find(Key(a, b));
    if (it == pairs_.end()) return false;
    return exclusive ? true : it->second == exclusive;
  }
  void Add(std::string_view a, std::string_view b, bool exclusive) {
    auto [it, inserted] = pairs_.try_emplace(Key(a, b), exclusive);
    if (!inserted && !exclusive) it->second = false;
  }

 private:
  static std::string Key(std::string_view a, std::string_view b) {
    std::string key;
    key += a;
    key += '\0';
    key += b;
    return key;
  }
  std::unordered_map<std::string, bool> pairs_;
};

// Fragment pairs are unordered: (a, b) and (b, a) are the same comparison.
class FragmentPairSet {
 public:
  bool Has(std::string_view a, std::string_view b, bool exclusive) const {
    if (b < a) std::swap(a, b);
    return set_.Has(a, b, exclusive);
  }
  void Add(std::string_view a, std::string_view b, bool exclusive) {
    if (b < a) std::swap(a, b);
    set_.Add(a, b, exclusive);
  }

 private:
  PairSet set_;
};

bool DoTypesConflict(const schema::TypeRef* a, const schema::TypeRef* b) {
  // Iterative: type references are short, but nothing here needs recursion.
  while (true) {
    if (a->IsList()) {
      if (!b->IsList()) return true;
    } else if (b->IsList()) {
      return true;
    } else if (a->IsNonNull()) {
      if (!b->IsNonNull()) return true;
    } else if (b->IsNonNull()) {
      return true;
    } else {
      if (a->named->IsLeaf() || b->named->IsLeaf()) return a->named != b->named;
      return false;
    }
    a = a->of_type;
    b = b->of_type;
  }
}

class OverlappingFieldsCanBeMerged final : public Rule {
 public:
  explicit OverlappingFieldsCanBeMerged(ValidationContext& c)
      : Rule(c, "OverlappingFieldsCanBeMerged") {}

  void EnterSelectionSet(const ast::SelectionSet& set) override {
    if (exhausted_) return;
    std::vector<Conflict> conflicts;
    out_ = &conflicts;
    FindConflictsWithin(context().parent_type(), set);
    out_ = nullptr;
    for (const Conflict& conflict : conflicts) {
      std::vector<uint32_t> offsets;
      for (const ast::Field* f : conflict.fields1) offsets.push_back(f->loc.start);
      for (const ast::Field* f : conflict.fields2) offsets.push_back(f->loc.start);
      Report("Fields " + Quote(conflict.reason.name) + " conflict because " +
                 ReasonMessage(conflict.reason) +
                 ". Use different aliases on the fields to fetch both if this was intentional.",
             std::move(offsets));
      if (context().aborted()) return;
    }
    if (exhausted_) {
      Report("The selections are too complex to check for conflicting fields.", {set.loc.start});
    }
  }

 private:
  // True once collecting more conflicts is pointless or not allowed.
  bool Stop() { return exhausted_ || out_->size() > context().remaining_errors(); }
  bool Spend(std::size_t units = 1) {
    work_ += units;
    if (work_ > kMaxWork) exhausted_ = true;
    return !exhausted_;
  }

  // ---- Collecting ----

  const FieldsAndFragments& FieldsOf(const schema::NamedType* parent,
                                     const ast::SelectionSet& set) {
    auto it = cache_.find(&set);
    if (it != cache_.end()) return *it->second;
    auto collected = std::make_unique<FieldsAndFragments>();
    std::unordered_set<std::string_view> seen_fragments;
    Collect(parent, set, *collected, seen_fragments);
    return *(cache_[&set] = std::move(collected));
  }

  // Recursion through inline fragments only, so bounded by the document's nesting.
  void Collect(const schema::NamedType* parent, const ast::SelectionSet& set,
               FieldsAndFragments& out, std::unordered_set<std::string_view>& seen_fragments) {
    for (const ast::Selection* selection : set.selections) {
      Spend();
      if (const auto* field = ast::As<ast::Field>(selection)) {
        const schema::Field* def = nullptr;
        if (parent != nullptr && (parent->kind() == schema::TypeKind::kObject ||
                                  parent->kind() == schema::TypeKind::kInterface)) {
          def = parent->FindField(field->name.value);
          if (def != nullptr && def->meta) def = nullptr;
        }
        auto [it, inserted] = out.index.try_emplace(field->ResponseKey(), out.fields.size());
        if (inserted) out.fields.push_back({field->ResponseKey(), {}});
        out.fields[it->second].second.push_back({parent, field, def});
      } else if (const auto* spread = ast::As<ast::FragmentSpread>(selection)) {
        if (seen_fragments.insert(spread->name.value).second) {
          out.fragments.push_back(spread->name.value);
        }
      } else if (const auto* inline_fragment = ast::As<ast::InlineFragment>(selection)) {
        const schema::NamedType* type =
            inline_fragment->type_condition != nullptr
                ? schema().FindType(inline_fragment->type_condition->name.value)
                : parent;
        Collect(type, *inline_fragment->selection_set, out, seen_fragments);
      }
    }
  }

  const FieldsAndFragments* FieldsOfFragment(std::string_view name) {
    const ast::FragmentDefinition* fragment = context().Fragment(name);
    if (fragment == nullptr) return nullptr;
    return &FieldsOf(schema().FindType(fragment->type_condition->name.value),
                     *fragment->selection_set);
  }

  // One field per group of identical ones (see the header comment).
  std::vector<const FieldEntry*> Distinct(const std::vector<FieldEntry>& fields) {
    std::vector<const FieldEntry*> out;
    if (fields.size() == 1) {
      out.push_back(&fields.front());
      return out;
    }
    std::unordered_set<std::string> seen;
    for (const FieldEntry& f : fields) {
      std::string key = std::to_string(reinterpret_cast<std::uintptr_t>(f.parent));
      key += '\0';
      key += f.node->name.value;
      key += '\0';
      key += ArgumentsKey(*f.node);
      key += '\0';
      if (f.node->selection_set != nullptr) key += document().TextOf(*f.node->selection_set);
      if (seen.insert(std::move(key)).second) out.push_back(&f);
    }
    return out;
  }

  static std::string ArgumentsKey(const ast::Field& field) {
    std::vector<std::pair<std::string_view, std::string>> args;
    for (const ast::Argument& a : field.arguments) {
      args.emplace_back(a.name.value, CanonicalValue(*a.value));
    }
    std::sort(args.begin(), args.end());
    std::string key;
    for (const auto& [name, value] : args) {
      key += name;
      key += ':';
      key += value;
      key += ',';
    }
    return key;
  }

  static bool SameArguments(const ast::Field& a, const ast::Field& b) {
    if (a.arguments.size() != b.arguments.size()) return false;
    for (const ast::Argument& arg : a.arguments) {
      const ast::Argument* other = nullptr;
      for (const ast::Argument& candidate : b.arguments) {
        if (candidate.name.value == arg.name.value) {
          other = &candidate;
          break;
        }
      }
      if (other == nullptr || CanonicalValue(*arg.value) != CanonicalValue(*other->value)) {
        return false;
      }
    }
    return true;
  }

  // ---- Comparing ----

  void FindConflictsWithin(const schema::NamedType* parent, const ast::SelectionSet& set) {
    const FieldsAndFragments& fields = FieldsOf(parent, set);
    CollectWithin(fields);
    const auto& names = fields.fragments;
    for (std::size_t i = 0; i < names.size() && !Stop(); ++i) {
      CollectBetweenFieldsAndFragment(/*exclusive=*/false, fields, names[i], 0);
      for (std::size_t j = i + 1; j < names.size() && !Stop(); ++j) {
        CollectBetweenFragments(/*exclusive=*/false, names[i], names[j], 0);
      }
    }
  }

  void CollectWithin(const FieldsAndFragments& fields) {
    for (const auto& [key, group] : fields.fields) {
      if (group.size() < 2) continue;
      std::vector<const FieldEntry*> distinct = Distinct(group);
      for (std::size_t i = 0; i < distinct.size(); ++i) {
        for (std::size_t j = i + 1; j < distinct.size(); ++j) {
          if (Stop() || !Spend()) return;
          FindConflict(false, key, *distinct[i], *distinct[j], 0);
        }
      }
    }
  }

  void CollectBetween(bool exclusive, const FieldsAndFragments& a, const FieldsAndFragments& b,
                      int depth) {
    for (const auto& [key, group1] : a.fields) {
      const std::vector<FieldEntry>* group2 = b.Find(key);
      if (group2 == nullptr) continue;
      std::vector<const FieldEntry*> d1 = Distinct(group1);
      std::vector<const FieldEntry*> d2 = Distinct(*group2);
      for (const FieldEntry* f1 : d1) {
        for (const FieldEntry* f2 : d2) {
          if (Stop() || !Spend()) return;
          FindConflict(exclusive, key, *f1, *f2, depth);
        }
      }
    }
  }

  // The fields of `fields` against those of fragment `name` and of every fragment it
  // spreads, transitively. As in the reference implementation, the step from a fragment
  // to one it spreads is recorded in the fragment-pair memo, so each such step is taken
  // once per validation: a chain of n fragments costs O(n) in total, not per set.
  void CollectBetweenFieldsAndFragment(bool exclusive, const FieldsAndFragments& fields,
                                       std::string_view name, int depth) {
    std::vector<std::string_view> to_visit{name};
    while (!to_visit.empty() && !Stop()) {
      std::string_view current = to_visit.back();
      to_visit.pop_back();
      if (!Spend()) return;
      const FieldsAndFragments* other = FieldsOfFragment(current);
      if (other == nullptr || other == &fields) continue;
      CollectBetween(exclusive, fields, *other, depth);
      for (auto it = other->fragments.rbegin(); it != other->fragments.rend(); ++it) {
        if (fragment_pairs_.Has(*it, current, exclusive)) continue;
        fragment_pairs_.Add(*it, current, exclusive);
        to_visit.push_back(*it);
      }
    }
  }

  void CollectBetweenFragments(bool exclusive, std::string_view name1, std::string_view name2,
                               int depth) {
    std::vector<std::pair<std::string_view, std::string_view>> to_visit{{name1, name2}};
    while (!to_visit.empty() && !Stop()) {
      auto [a, b] = to_visit.back();
      to_visit.pop_back();
      if (a == b || fragment_pairs_.Has(a, b, exclusive) || !Spend()) continue;
      fragment_pairs_.Add(a, b, exclusive);
      const FieldsAndFragments* fa = FieldsOfFragment(a);
      const FieldsAndFragments* fb = FieldsOfFragment(b);
      if (fa == nullptr || fb == nullptr) continue;
      CollectBetween(exclusive, *fa, *fb, depth);
      for (std::string_view ref : fb->fragments) to_visit.push_back({a, ref});
      for (std::string_view ref : fa->fragments) to_visit.push_back({ref, b});
    }
  }

  std::vector<Conflict> FindConflictsBetweenSubSelections(
      bool exclusive, const schema::NamedType* parent1, const ast::SelectionSet& set1,
      const schema::NamedType* parent2, const ast::SelectionSet& set2, int depth) {
    std::vector<Conflict> conflicts;
    std::vector<Conflict>* saved = out_;
    out_ = &conflicts;
    const FieldsAndFragments& a = FieldsOf(parent1, set1);
    const FieldsAndFragments& b = FieldsOf(parent2, set2);
    CollectBetween(exclusive, a, b, depth);
    for (std::string_view name : b.fragments) {
      if (Stop()) break;
      CollectBetweenFieldsAndFragment(exclusive, a, name, depth);
    }
    for (std::string_view name : a.fragments) {
      if (Stop()) break;
      CollectBetweenFieldsAndFragment(exclusive, b, name, depth);
    }
    for (std::string_view n1 : a.fragments) {
      for (std::string_view n2 : b.fragments) {
        if (Stop()) break;
        CollectBetweenFragments(exclusive, n1, n2, depth);
      }
    }
    out_ = saved;
    return conflicts;
  }

  void FindConflict(bool parents_exclusive, std::string_view key, const FieldEntry& f1,
                    const FieldEntry& f2, int depth) {
    if (f1.node == f2.node) return;  // the same field met through two paths
    const bool exclusive = parents_exclusive || (f1.parent != f2.parent && f1.parent != nullptr &&
                                                 f2.parent != nullptr &&
                                                 f1.parent->kind() == schema::TypeKind::kObject &&
                                                 f2.parent->kind() == schema::TypeKind::kObject);
    auto conflict = [&](std::string text) {
      out_->push_back({{key, std::move(text), {}}, {f1.node}, {f2.node}});
    };
    if (!exclusive) {
      if (f1.node->name.value != f2.node->name.value) {
        conflict(Quote(f1.node->name.value) + " and " + Quote(f2.node->name.value) +
                 " are different fields");
        return;
      }
      if (!SameArguments(*f1.node, *f2.node)) {
        conflict("they have differing arguments");
        return;
      }
    }
    const schema::TypeRef* type1 = f1.def != nullptr ? f1.def->type : nullptr;
    const schema::TypeRef* type2 = f2.def != nullptr ? f2.def->type : nullptr;
    if (type1 != nullptr && type2 != nullptr && DoTypesConflict(type1, type2)) {
      conflict("they return conflicting types " + Quote(type1->ToString()) + " and " +
               Quote(type2->ToString()));
      return;
    }
    if (f1.node->selection_set == nullptr || f2.node->selection_set == nullptr) return;
    if (depth >= kMaxDepth) {
      exhausted_ = true;
      return;
    }
    std::vector<Conflict> subs =
        FindConflictsBetweenSubSelections(exclusive, NamedOf(type1), *f1.node->selection_set,
                                          NamedOf(type2), *f2.node->selection_set, depth + 1);
    if (subs.empty()) return;
    Conflict merged{{key, {}, {}}, {f1.node}, {f2.node}};
    for (Conflict& sub : subs) {
      merged.reason.subs.push_back(std::move(sub.reason));
      merged.fields1.insert(merged.fields1.end(), sub.fields1.begin(), sub.fields1.end());
      merged.fields2.insert(merged.fields2.end(), sub.fields2.begin(), sub.fields2.end());
    }
    out_->push_back(std::move(merged));
  }

  std::unordered_map<const ast::SelectionSet*, std::unique_ptr<FieldsAndFragments>> cache_;
  FragmentPairSet fragment_pairs_;
  std::vector<Conflict>* out_ = nullptr;
  std::size_t work_ = 0;
  bool exhausted_ = false;
};

}  // namespace

std::unique_ptr<Rule> MakeOverlappingFieldsCanBeMerged(ValidationContext& c) {
  return std::make_unique<OverlappingFieldsCanBeMerged>(c);
}

}  // namespace graphql::validation
