// Type conditions and variable types must name types of the schema.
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

// Accepts a name found either in the schema or among the types the document itself defines.
class KnownTypeNames final : public Rule {
 public:
  explicit KnownTypeNames(ValidationContext& c) : Rule(c, "KnownTypeNames") {}

  void EnterDocument(const ast::Document& document) override {
    // Gathered before the walk reaches the named types, so a type may be used ahead of its
    // definition. An extension adds to a type without defining it and does not count.
    for (const ast::Definition* definition : document.definitions()) {
      const auto* type = ast::As<ast::TypeDefinition>(definition);
      if (type != nullptr && !type->extension()) defined_.insert(type->name.value);
    }
  }
  void EnterNamedType(const ast::NamedType& named) override {
    std::string_view name = named.name.value;
    if (schema().FindType(name) != nullptr || defined_.contains(name)) return;
    // The candidate list is built only once a name has failed, which spares valid documents the
    // cost.
    std::vector<std::string_view> all;
    for (const schema::NamedType* type : schema().types()) all.push_back(type->name());
    all.insert(all.end(), defined_.begin(), defined_.end());
    Report("Unknown type " + Quote(name) + "." + DidYouMean(SuggestionList(name, all)),
           {named.loc.start});
  }

 private:
  // Views that do not own their text: the names they refer to must outlive this set.
  std::unordered_set<std::string_view> defined_;
};

}  // namespace

std::unique_ptr<Rule> MakeKnownTypeNames(ValidationContext& c) {
  return std::make_unique<KnownTypeNames>(c);
}

}  // namespace graphql::validation
