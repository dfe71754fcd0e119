/*
 * Keeps the data that rules share during one validation, and turns near-miss names and literal
 * values into text for messages and comparison. The constructor indexes fragments by name; spread
 * lists and reachable fragments are then worked out on first request and kept in maps, whose
 * references stay valid as more entries are added. Reports pass through a cap that ends in a
 * single abort error. Variable usages are read from a map filled during the walk, so asking for
 * them before the walk has left a definition gives a partial list.
 */
#include "lib/graphql/validation/validation_context.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <utility>

namespace graphql::validation {

ValidationContext::ValidationContext(const schema::Schema& schema, const ast::Document& document,
                                     const ValidateOptions& options)
    : schema_(schema), document_(document), max_errors_(options.max_errors) {
  // The map keys are views of the name text, not copies, so that text has to outlive this context.
  for (const ast::FragmentDefinition* fragment : document.fragments()) {
    fragments_[fragment->name.value] = fragment;  // the last definition wins
  }
}

// The report that finds the list full is replaced by the limit error, so the result can hold one
// entry more than the limit. With max_errors = 2, the third report becomes the limit error and the
// fourth is dropped.
void ValidationContext::Report(std::string_view rule, std::string message,
                               std::vector<uint32_t> offsets) {
  if (aborted_) return;
  if (errors_.size() >= max_errors_) {
    errors_.emplace_back("Too many validation errors, error limit reached. Validation aborted.");
    errors_.back().rule = rule;
    aborted_ = true;
    return;
  }
  Error error(std::move(message));
  error.rule = rule;
  error.locations.reserve(offsets.size());
  // Byte offsets become source locations here, in the order the rule passed them.
  for (uint32_t offset : offsets) error.locations.push_back(document_.LocationOf(offset));
  errors_.push_back(std::move(error));
}

const ast::FragmentDefinition* ValidationContext::Fragment(std::string_view name) const {
  auto it = fragments_.find(name);
  return it == fragments_.end() ? nullptr : it->second;
}

const std::vector<const ast::FragmentSpread*>& ValidationContext::FragmentSpreads(
    const ast::SelectionSet& set) {
  // A single try_emplace both looks up and reserves the slot. Nothing below inserts into spreads_
  // before the slot is filled, so the iterator stays usable.
  auto [it, inserted] = spreads_.try_emplace(&set);
  if (!inserted) return it->second;
  // Same visiting order as the reference implementation (a stack of sets), so that
  // rules which report the first problem they meet agree with it.
  std::vector<const ast::FragmentSpread*> spreads;
  std::vector<const ast::SelectionSet*> to_visit{&set};
  while (!to_visit.empty()) {
    const ast::SelectionSet* current = to_visit.back();
    to_visit.pop_back();
    // A set's direct spreads come first, then nested sets starting with the last one pushed: {
    // ...A x { ...B } y { ...C } } gives A, C, B. Repeated spreads are kept.
    for (const ast::Selection* selection : current->selections) {
      if (const auto* spread = ast::As<ast::FragmentSpread>(selection)) {
        spreads.push_back(spread);
      } else if (const auto* field = ast::As<ast::Field>(selection)) {
        if (field->selection_set != nullptr) to_visit.push_back(field->selection_set);
      } else if (const auto* inline_fragment = ast::As<ast::InlineFragment>(selection)) {
        to_visit.push_back(inline_fragment->selection_set);
      }
    }
  }
  it->second = std::move(spreads);
  return it->second;
}

const std::vector<const ast::FragmentDefinition*>&
ValidationContext::RecursivelyReferencedFragments(const ast::OperationDefinition& operation) {
  auto found = referenced_.find(&operation);
  if (found != referenced_.end()) return found->second;
  std::vector<const ast::FragmentDefinition*> fragments;
  std::unordered_set<std::string_view> collected;
  std::vector<const ast::SelectionSet*> to_visit{operation.selection_set};
  while (!to_visit.empty()) {
    const ast::SelectionSet* set = to_visit.back();
    to_visit.pop_back();
    for (const ast::FragmentSpread* spread : FragmentSpreads(*set)) {
      // The name is marked before the lookup, so fragments that spread each other end the loop: A
      // spreading B spreading A yields A and B once each. An undefined name is marked too and adds
      // nothing.
      if (!collected.insert(spread->name.value).second) continue;
      if (const ast::FragmentDefinition* fragment = Fragment(spread->name.value)) {
        fragments.push_back(fragment);
        to_visit.push_back(fragment->selection_set);
      }
    }
  }
  return referenced_[&operation] = std::move(fragments);
}

const std::vector<VariableUsage>& ValidationContext::VariableUsages(
    const ast::Definition& definition) const {
  // The result is a reference, so the empty case needs an object that outlives the call. It covers
  // definitions for which no usage was recorded.
  static const std::vector<VariableUsage> kNone;
  auto it = usages_.find(&definition);
  return it == usages_.end() ? kNone : it->second;
}

std::vector<VariableUsage> ValidationContext::RecursiveVariableUsages(
    const ast::OperationDefinition& operation) {
  // Starts from a copy, because appending to the stored list would change what VariableUsages
  // returns later. The operation's own usages come first, and a variable used twice appears twice.
  std::vector<VariableUsage> all = VariableUsages(operation);
  for (const ast::FragmentDefinition* fragment : RecursivelyReferencedFragments(operation)) {
    const auto& more = VariableUsages(*fragment);
    all.insert(all.end(), more.begin(), more.end());
  }
  return all;
}

std::string DidYouMean(const std::vector<std::string_view>& suggestions, std::string_view prefix) {
  if (suggestions.empty()) return "";
  std::string message = " Did you mean ";
  if (!prefix.empty()) {
    message += prefix;
    message += ' ';
  }
  // Suggestions past the fifth are dropped, so callers should pass the best ones first.
  const std::size_t count = std::min<std::size_t>(suggestions.size(), 5);
  if (count == 1) return message + Quote(suggestions[0]) + "?";
  if (count == 2) return message + Quote(suggestions[0]) + " or " + Quote(suggestions[1]) + "?";
  // Reached with three to five names: all but the last get a trailing comma, and the last follows
  // "or".
  for (std::size_t i = 0; i + 1 < count; ++i) message += Quote(suggestions[i]) + ", ";
  return message + "or " + Quote(suggestions[count - 1]) + "?";
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is required, since std::tolower has undefined behaviour for negative
  // values other than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Optimal-string-alignment distance between lower-cased texts, or -1 when it exceeds
// `threshold` (cheap rejection of far-off options first).
int Distance(const std::string& a, const std::string& b, int threshold) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  // The length difference is a lower bound on the distance, so the table need not be built for
  // such pairs.
  if (std::abs(n - m) > threshold) return -1;
  // d[i][j] is the cost of turning the first i characters of a into the first j of b. Row and
  // column 0 stand for the empty text.
  std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
  for (int i = 0; i <= n; ++i) d[i][0] = i;
  for (int j = 0; j <= m; ++j) d[0][j] = j;
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      int best = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Two swapped neighbours count as one edit instead of two, so "nmae" is at distance 1 from
      // "name".
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        best = std::min(best, d[i - 2][j - 2] + 1);
      }
      d[i][j] = best;
    }
  }
  return d[n][m] > threshold ? -1 : d[n][m];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // The text is copied as it is, without escaping quotes inside it.
  out += s;
  out += '"';
  return out;
}

std::vector<std::string_view> SuggestionList(std::string_view input,
                                             const std::vector<std::string_view>& options) {
  // Long inputs would make the distance table large; nobody mistypes 64 characters.
  if (input.size() > 64) return {};
  // The allowance grows with the length: 4 characters give 1 + 1 = 2 edits, 10 give 4 + 1 = 5.
  const int threshold = static_cast<int>(input.size() * 0.4) + 1;
  const std::string lower_input = Lower(input);
  std::vector<std::pair<int, std::string_view>> scored;
  for (std::string_view option : options) {
    int distance;
    if (option == input) {
      distance = 0;
    } else {
      const std::string lower_option = Lower(option);
      // A difference in case alone costs 1, not 0, so an exact match still sorts first.
      distance = lower_option == lower_input ? 1 : Distance(lower_input, lower_option, threshold);
    }
    if (distance >= 0) scored.emplace_back(distance, option);
  }
  // Pairs compare by distance and then by text, which makes the order of ties independent of the
  // order of options.
  std::sort(scored.begin(), scored.end());
  std::vector<std::string_view> out;
  for (const auto& [distance, option] : scored) out.push_back(option);
  return out;
}

namespace {

// Number texts are copied without conversion, so 1.0 and 1.00 print differently although they are
// numerically equal. The $ and the quotes keep a variable, a string and an enum value of the same
// spelling apart.
void AppendCanonical(std::string& out, const ast::Value& value) {
  // The parser bounds nesting, so this recursion is bounded too.
  switch (value.kind) {
    case ast::Kind::kVariable:
      out += '$';
      out += static_cast<const ast::Variable&>(value).name.value;
      return;
    case ast::Kind::kIntValue:
      out += static_cast<const ast::IntValue&>(value).text;
      return;
    case ast::Kind::kFloatValue:
      out += static_cast<const ast::FloatValue&>(value).text;
      return;
    case ast::Kind::kStringValue:
      out += '"';
      for (char c : static_cast<const ast::StringValue&>(value).value) {
        // Without the escapes, a list holding the one string a","b would print the same as a list
        // of the two strings a and b.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
      return;
    case ast::Kind::kBooleanValue:
      out += static_cast<const ast::BooleanValue&>(value).value ? "true" : "false";
      return;
    case ast::Kind::kNullValue:
      out += "null";
      return;
    case ast::Kind::kEnumValue:
      out += static_cast<const ast::EnumValue&>(value).value;
      return;
    case ast::Kind::kListValue: {
      out += '[';
      bool first = true;
      for (const ast::Value* item : static_cast<const ast::ListValue&>(value).values) {
        if (!first) out += ',';
        first = false;
        AppendCanonical(out, *item);
      }
      out += ']';
      return;
    }
    case ast::Kind::kObjectValue: {
      const auto& object = static_cast<const ast::ObjectValue&>(value);
      std::vector<const ast::ObjectField*> fields;
      for (const ast::ObjectField& field : object.fields) fields.push_back(&field);
      // Pointers are sorted, so the document stays untouched: {b: 1, a: 2} prints as {a:2,b:1}.
      // Stability keeps fields with the same name in written order.
      std::stable_sort(fields.begin(), fields.end(),
                       [](const auto* a, const auto* b) { return a->name.value < b->name.value; });
      out += '{';
      bool first = true;
      for (const ast::ObjectField* field : fields) {
        if (!first) out += ',';
        first = false;
        out += field->name.value;
        out += ':';
        AppendCanonical(out, *field->value);
      }
      out += '}';
      return;
    }
    default:
      return;
  }
}

}  // namespace

std::string CanonicalValue(const ast::Value& value) {
  std::string out;
  AppendCanonical(out, value);
  return out;
}

}  // namespace graphql::validation
