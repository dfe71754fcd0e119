// A fragment that spreads itself, directly or through others, would expand forever.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/graphql/validation/rule.h"

namespace graphql::validation {
namespace {

// Every fragment is entered at most once over the whole document, whichever definition the search
// starts from, so shared fragments are not searched again.
class NoFragmentCycles final : public Rule {
 public:
  explicit NoFragmentCycles(ValidationContext& c) : Rule(c, "NoFragmentCycles") {}

  void EnterFragmentDefinition(const ast::FragmentDefinition& fragment) override {
    if (visited_.contains(fragment.name.value)) return;
    // Depth-first over spreads with an explicit stack: a chain of thousands of
    // fragments must not exhaust the call stack.
    struct Frame {
      std::string_view name;
      // Points to the list FragmentSpreads returned, which must stay alive and in place while the
      // frame is on the stack.
      const std::vector<const ast::FragmentSpread*>* spreads;
      std::size_t next;
    };
    std::vector<Frame> stack;
    // The spreads followed from the starting fragment to the current one. At the top of the loop
    // it is one shorter than the stack, since no spread led to the start.
    std::vector<const ast::FragmentSpread*> path;
    // For each fragment on the stack, the length of `path` when it was entered, which is where a
    // cycle back to it begins.
    std::unordered_map<std::string_view, std::size_t> index_in_path;
    auto enter = [&](const ast::FragmentDefinition& f) {
      visited_.insert(f.name.value);
      const auto& spreads = context().FragmentSpreads(*f.selection_set);
      // A fragment without spreads cannot be part of a cycle, so it gets no frame; false tells the
      // loop to take its spread off the path again.
      if (spreads.empty()) return false;
      index_in_path[f.name.value] = path.size();
      stack.push_back({f.name.value, &spreads, 0});
      return true;
    };
    enter(fragment);
    while (!stack.empty() && !context().aborted()) {
      Frame& frame = stack.back();
      if (frame.next == frame.spreads->size()) {
        index_in_path.erase(frame.name);
        stack.pop_back();
        if (!stack.empty()) path.pop_back();  // the spread that led into this fragment
        continue;
      }
      // `next` moves on before enter() can push a frame, because a growing stack may leave `frame`
      // dangling.
      const ast::FragmentSpread* spread = (*frame.spreads)[frame.next++];
      path.push_back(spread);
      auto cycle = index_in_path.find(spread->name.value);
      if (cycle == index_in_path.end()) {
        const ast::FragmentDefinition* next = context().Fragment(spread->name.value);
        if (next != nullptr && !visited_.contains(next->name.value) && enter(*next)) continue;
      } else {
        // With F0 spreading F1, F1 spreading F2 and F2 spreading F1, the path is F1, F2, F1 and F1
        // was entered at 1. The slice from 1 is F2, F1: the message names F1 "via" F2 and has two
        // locations.
        ReportCycle(spread->name.value, std::vector<const ast::FragmentSpread*>(
                                            path.begin() + cycle->second, path.end()));
      }
      path.pop_back();
    }
  }

 private:
  void ReportCycle(std::string_view name, const std::vector<const ast::FragmentSpread*>& cycle) {
    std::string via;
    std::vector<uint32_t> offsets;
    for (std::size_t i = 0; i < cycle.size(); ++i) {
      offsets.push_back(cycle[i]->loc.start);
      // The closing spread is the fragment already named in the message, so it adds a location but
      // no "via" entry. A fragment spreading itself directly has no "via" at all.
      if (i + 1 == cycle.size()) break;
      if (!via.empty()) via += ", ";
      via += Quote(cycle[i]->name.value);
    }
    Report("Cannot spread fragment " + Quote(name) + " within itself" +
               (via.empty() ? std::string(".") : " via " + via + "."),
           std::move(offsets));
  }

  std::unordered_set<std::string_view> visited_;
};

}  // namespace

std::unique_ptr<Rule> MakeNoFragmentCycles(ValidationContext& c) {
  return std::make_unique<NoFragmentCycles>(c);
}

}  // namespace graphql::validation
