#include "lib/graphql/cache/parsed_query_cache.h"

#include <utility>

#include "lib/graphql/language/parser.h"
#include "lib/graphql/validation/validate.h"

namespace graphql::cache {

std::expected<ast::DocumentPtr, std::vector<QueryError>> ParsedQueryCache::GetOrParse(
    const schema::Schema& schema, const std::string& query) {
  if (ast::DocumentPtr cached = Get(query)) return cached;
  ParseOptions options;
  options.allow_empty_document = true;
  auto parsed = Parse(query, std::string(Source::kDefaultName), options);
  if (!parsed) {
    return std::unexpected(std::vector<QueryError>{
        {QueryError::Kind::kParse, std::move(parsed.error().message), {parsed.error().location}, {}}});
  }
  ast::DocumentPtr document = std::move(*parsed);
  if (document->operations().empty()) {
    return std::unexpected(
        std::vector<QueryError>{{QueryError::Kind::kValidation, "no operation provided", {}, {}}});
  }
  std::vector<validation::ValidationError> errors = validation::Validate(schema, *document);
  if (!errors.empty()) {
    std::vector<QueryError> out;
    out.reserve(errors.size());
    for (auto& e : errors) {
      out.push_back(
          {QueryError::Kind::kValidation, std::move(e.message), std::move(e.locations), e.rule});
    }
    return std::unexpected(std::move(out));
  }
  Put(query, document);
  return document;
}

}  // namespace graphql::cache
