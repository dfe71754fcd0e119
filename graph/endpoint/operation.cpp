#include "graph/endpoint/operation.h"

#include <execinfo.h>
#include <fmt/format.h>
#include <openssl/sha.h>

#include <charconv>

#include "lib/graphql/validation/operation.h"
#include "pkg/log/log.h"

namespace att::endpoint {
namespace {

namespace json = graphql::json;

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

gx::GraphQLError CodedError(std::string message, std::string_view code) {
  gx::GraphQLError e(std::move(message));
  e.WithCode(code);
  return e;
}

// Every field that `set` selects at its level, through fragments, is a meta field.
bool OnlyMetaFields(const graphql::ast::Document& doc, const graphql::ast::SelectionSet* set,
                    int depth) {
  namespace ast = graphql::ast;
  if (set == nullptr || depth > 32) return false;  // deeper fragment nesting: not worth it
  for (const ast::Selection* sel : set->selections) {
    if (const auto* f = ast::As<ast::Field>(sel)) {
      if (!f->name.value.starts_with("__")) return false;
    } else if (const auto* spread = ast::As<ast::FragmentSpread>(sel)) {
      const ast::FragmentDefinition* frag = doc.FindFragment(spread->name.value);
      if (frag == nullptr || !OnlyMetaFields(doc, frag->selection_set, depth + 1)) return false;
    } else if (const auto* inl = ast::As<ast::InlineFragment>(sel)) {
      if (!OnlyMetaFields(doc, inl->selection_set, depth + 1)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Some field that `set` selects at its level, through fragments, is one of `fields`.
bool SelectsAnyOf(const graphql::ast::Document& doc, const graphql::ast::SelectionSet* set,
                  std::span<const std::string_view> fields, int depth) {
  namespace ast = graphql::ast;
  if (set == nullptr || depth > 32) return false;
  for (const ast::Selection* sel : set->selections) {
    const ast::SelectionSet* nested = nullptr;
    if (const auto* f = ast::As<ast::Field>(sel)) {
      for (std::string_view name : fields) {
        if (f->name.value == name) return true;
      }
    } else if (const auto* spread = ast::As<ast::FragmentSpread>(sel)) {
      const ast::FragmentDefinition* frag = doc.FindFragment(spread->name.value);
      if (frag != nullptr) nested = frag->selection_set;
    } else if (const auto* inl = ast::As<ast::InlineFragment>(sel)) {
      nested = inl->selection_set;
    }
    if (nested != nullptr && SelectsAnyOf(doc, nested, fields, depth + 1)) return true;
  }
  return false;
}

}  // namespace

gx::GraphQLError presentError(const void*, gx::GraphQLError error) { return error; }

gx::GraphQLError recoverUnexpectedFailure(const void*, std::exception_ptr failure) {
  std::string text = "unknown failure";
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  std::string out = text + "\n\n";
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += symbols != nullptr ? symbols[i] : "?";
    out += '\n';
  }
  std::free(symbols);
  log::WriteRaw(out);  // whole, so parallel failures do not interleave
  return gx::GraphQLError("internal system error");
}

bool IsProtocolError(const gx::GraphQLError& error) {
  std::string_view code = error.code();
  return code == kParseFailed || code == kValidationFailed;
}

bool HasProtocolError(const std::vector<gx::GraphQLError>& errors) {
  for (const auto& e : errors) {
    if (IsProtocolError(e)) return true;
  }
  return false;
}

gx::Response WrapErrors(std::vector<gx::GraphQLError> errors) {
  for (auto& e : errors) e = presentError(nullptr, std::move(e));
  return gx::ErrorResponse(std::move(errors));
}

OperationRunner::OperationRunner(const generated::ExecutableSchema* schema) : schema_(schema) {}

std::optional<gx::GraphQLError> OperationRunner::ResolvePersistedQuery(
    OperationRequest& request) const {
  if (!request.extensions) return std::nullopt;
  const json::Value* pq = json::Find(*request.extensions, "persistedQuery");
  if (pq == nullptr || pq->is_null()) return std::nullopt;

  const gx::GraphQLError invalid("invalid APQ extension data");
  if (!pq->is_object()) return invalid;
  std::string hash;
  int64_t version = 0;
  for (const auto& m : pq->as_object()) {
    if (m.name == "sha256Hash") {
      if (m.value.is_null()) continue;
      if (!m.value.is_string()) return invalid;
      hash = m.value.as_string();
    } else if (m.name == "version") {
      if (m.value.is_null()) continue;
      if (!m.value.is_number()) return invalid;
      const std::string& t = m.value.number_text();
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), version);
      if (ec != std::errc() || end != t.data() + t.size()) return invalid;
    }
  }
  if (version != 1) return gx::GraphQLError("unsupported APQ version");

  if (!request.query.empty()) {
    if (Sha256Hex(request.query) != hash) {
      return gx::GraphQLError("provided APQ hash does not match query");
    }
    persisted_cache_.Put(hash, request.query);
    return std::nullopt;
  }
  std::optional<std::string> stored = persisted_cache_.Get(hash);
  if (!stored) return CodedError("PersistedQueryNotFound", kPersistedQueryNotFound);
  persisted_hits_.fetch_add(1, std::memory_order_relaxed);
  request.query = std::move(*stored);
  return std::nullopt;
}

BuiltOperation OperationRunner::Build(OperationRequest& request) const {
  BuiltOperation out;
  auto op = std::make_shared<gx::OperationContext>();
  op->introspection = false;
  op->recover = recoverUnexpectedFailure;
  op->error_presenter = presentError;
  auto to_system = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::system_clock::now() -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::steady_clock::now() - t);
  };
  if (request.read_start != std::chrono::steady_clock::time_point{}) {
    op->read_start = to_system(request.read_start);
    op->read_end = to_system(request.read_end);
  }

  if (auto err = ResolvePersistedQuery(request)) {
    out.errors.push_back(std::move(*err));
    return out;
  }

  auto doc = parsed_cache_.GetOrParse(schema_->Schema(), request.query);
  if (!doc) {
    for (auto& q : doc.error()) {
      bool parse = q.kind == graphql::cache::QueryError::Kind::kParse;
      gx::GraphQLError e =
          CodedError(std::move(q.message), parse ? kParseFailed : kValidationFailed);
      for (const auto& loc : q.locations) e.locations.push_back({loc.line, loc.column});
      e.rule = std::string(q.rule);
      out.errors.push_back(std::move(e));
    }
    return out;
  }

  auto selected = graphql::validation::GetOperation(**doc, request.operation_name);
  if (!selected) {
    out.errors.push_back(CodedError(selected.error(), kValidationFailed));
    return out;
  }
  const bool no_variables = !request.variables || request.variables->empty();
  // The variables move into the operation: a selfie inside them is not copied.
  auto coerced =
      gx::CoerceVariableValues(schema_->Schema(), **doc, **selected,
                               request.variables ? std::move(*request.variables) : json::Object{});
  if (!coerced) {
    gx::GraphQLError e = std::move(coerced.error());
    if (e.code().empty()) e.WithCode(kValidationFailed);
    out.errors.push_back(std::move(e));
    return out;
  }
  if (no_variables && OnlyMetaFields(**doc, (*selected)->selection_set, 0)) {
    out.answer_key = request.query;
    out.answer_key.push_back('\0');
    out.answer_key.append(request.operation_name);
  }
  op->document = std::move(*doc);
  op->operation = *selected;
  op->variables = std::move(*coerced);
  op->introspection = true;
  out.operation = std::move(op);
  return out;
}

bool OperationRunner::AnswersFromMemory(const std::string& query,
                                        std::string_view operation_name) const {
  graphql::ast::DocumentPtr doc = parsed_cache_.Peek(query);
  if (!doc) return false;
  auto selected = graphql::validation::GetOperation(*doc, operation_name);
  if (!selected) return false;
  return OnlyMetaFields(*doc, (*selected)->selection_set, 0);
}

bool OperationRunner::MutationSelects(const std::string& query, std::string_view operation_name,
                                      std::span<const std::string_view> fields) const {
  graphql::ast::DocumentPtr doc = parsed_cache_.Peek(query);
  if (!doc) return false;
  auto selected = graphql::validation::GetOperation(*doc, operation_name);
  if (!selected || (*selected)->operation != graphql::ast::OperationType::kMutation) return false;
  return SelectsAnyOf(*doc, (*selected)->selection_set, fields, 0);
}

void OperationRunner::Answer(const BuiltOperation& built, const ContextPtr& ctx,
                             std::string* body) const {
  if (!built.answer_key.empty()) {
    if (auto kept = answers_.Get(built.answer_key)) {
      *body = **kept;
      return;
    }
  }
  gx::Response response = Run(built.operation, ctx);
  body->clear();
  gx::WriteResponse(*body, response);
  if (!built.answer_key.empty() && response.errors.empty() && body->size() <= kMaxKeptAnswer) {
    answers_.Put(built.answer_key, std::make_shared<const std::string>(*body));
  }
}

gx::Response OperationRunner::Run(const std::shared_ptr<const gx::OperationContext>& operation,
                                  const ContextPtr& ctx) const {
  gx::ResponseHandler handler = schema_->Exec(operation, ctx);
  std::optional<gx::Response> first = handler();
  while (handler()) {
  }
  if (!first) return gx::Response{};
  return std::move(*first);
}

}  // namespace att::endpoint
