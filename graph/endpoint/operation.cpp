/*
 * Turns a decoded GraphQL request into the text of its reply. Build settles a persisted query,
 * takes the document from the parsed cache, picks the operation and coerces its variables; Answer
 * then copies a kept answer or has Run execute the operation and writes out the response. A
 * meta-only operation with fixed variables gets an answer key, under which Answer stores its
 * error-free text. KeptAnswer and MutationSelects look into the same caches ahead of time, without
 * parsing. Unexpected failures in a run go through recoverUnexpectedFailure to a log that Run puts
 * into the context.
 */
#include "graph/endpoint/operation.h"

#include <execinfo.h>
#include <fmt/format.h>
#include <openssl/sha.h>

#include <charconv>
#include <mutex>
#include <unordered_map>

#include "lib/graphql/validation/operation.h"
#include "pkg/log/log.h"

namespace att::endpoint {
namespace {

namespace json = graphql::json;

// Gives 64 lowercase hex digits. ResolvePersistedQuery compares them as text, so a hash sent in
// capitals does not match.
std::string Sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char b : digest) {
    // High half first: the byte 0xA7 becomes "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

graphql::Error CodedError(std::string message, std::string_view code) {
  graphql::Error e(std::move(message));
  e.WithCode(code);
  return e;
}

// Every field that `set` selects at its level, through fragments, is a meta field.
bool OnlyMetaFields(const graphql::ast::Document& doc, const graphql::ast::SelectionSet* set,
                    int depth) {
  namespace ast = graphql::ast;
  // The limit also ends the recursion. False is the cautious result, as the operation is then just
  // run without its answer being kept.
  if (set == nullptr || depth > 32) return false;  // deeper fragment nesting: not worth it
  for (const ast::Selection* sel : set->selections) {
    if (const auto* f = ast::As<ast::Field>(sel)) {
      if (!f->name.value.starts_with("__")) return false;
    } else if (const auto* spread = ast::As<ast::FragmentSpread>(sel)) {
      const ast::FragmentDefinition* frag = doc.FindFragment(spread->name.value);
      // A spread whose fragment is not found counts as a data field.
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
    // Stays null for a field that does not match, so the selections below a field are not
    // searched: a listed name counts only at the operation's root.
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

// The unexpected failures of one operation (OperationRunner::Run), by cause: the first
// failure of a cause writes its stack trace, the later ones are counted and reported in one
// entry each once the response is complete. Without this one failing resolver selected
// under many aliases, or failing for every element of a list, writes a trace each time.
// Thread-safe: the operation's parallel fields recover through it.
class FailureLog {
 public:
  // The log account of the request the operation runs for (its Batch on the thread that
  // runs it), which the traces written from other threads are charged to.
  explicit FailureLog(log::RequestAccount* account) : account_(account) {}

  // True for the first failure of `cause`: the caller writes its trace.
  bool First(const std::string& cause) const {
    std::lock_guard<std::mutex> lock(mu_);
    // The first failure enters the cause with 0 and later ones add 1. Three equal failures leave
    // 2, the number that ReportRepeats prints.
    auto [it, inserted] = repeats_.try_emplace(cause, 0);
    if (inserted) {
      // Points at the key inside the map. An unordered_map does not move its elements when it
      // grows and nothing is erased here, so the pointer stays valid.
      order_.push_back(&it->first);
    } else {
      ++it->second;
    }
    return inserted;
  }

  // Writes one entry for each cause that failed more than once, in order of first failure.
  void ReportRepeats() const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string* cause : order_) {
      uint64_t more = repeats_.at(*cause);
      if (more > 0) {
        log::Printf("{} more failures like {} in this operation", more, log::Quote(*cause));
      }
    }
  }

  log::RequestAccount* account() const { return account_; }

 private:
  log::RequestAccount* account_;
  // Mutable because the log is shared through the context as a const object, yet each failure has
  // to change it.
  mutable std::mutex mu_;
  mutable std::unordered_map<std::string, uint64_t> repeats_;  // cause -> later failures
  mutable std::vector<const std::string*> order_;              // keys of repeats_
};

// Run stores the log under the address of this object and FailureLogOf looks it up by the same
// address.
const ContextKey kFailureLogKey{"operation failure log"};

// The zero byte keeps the two parts apart. Without it, query "ab" with name "c" and query "a" with
// name "bc" would share a key.
std::string AnswerKey(std::string_view query, std::string_view operation_name) {
  std::string key;
  key.reserve(query.size() + 1 + operation_name.size());
  key.append(query);
  key.push_back('\0');
  key.append(operation_name);
  return key;
}

// `user` must point to a ContextPtr, as the cast cannot check it. Null, an empty context and a
// context without a log all give null.
const FailureLog* FailureLogOf(const void* user) {
  if (user == nullptr) return nullptr;
  const ContextPtr& ctx = *static_cast<const ContextPtr*>(user);
  return ctx ? ctx->ValueAs<FailureLog>(&kFailureLogKey) : nullptr;
}

}  // namespace

graphql::Error presentError(const void*, graphql::Error error) { return error; }

// Sends the cause and the stack to the log and gives the client only a fixed message. Build
// installs it as the operation's recover function.
graphql::Error recoverUnexpectedFailure(const void* user, std::exception_ptr failure) {
  std::string text = "unknown failure";
  try {
    // Rethrowing is how the exception's text is reached. A null pointer, or something thrown that
    // is no std::exception, leaves "unknown failure".
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  const FailureLog* failures = FailureLogOf(user);
  if (failures != nullptr && !failures->First(text)) {
    return graphql::Error("internal system error");
  }
  std::string out = text + "\n\n";
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    // backtrace_symbols returns null when it has no memory; each frame is then written as "?".
    // Otherwise it is one block, released by the single free below.
    out += symbols != nullptr ? symbols[i] : "?";
    out += '\n';
  }
  std::free(symbols);
  // The failing field may run on another thread, so the trace is charged to the account Run noted
  // for the request.
  log::ChargeTo charge(failures != nullptr ? failures->account() : nullptr);
  log::WriteRaw(out);  // whole, so parallel failures do not interleave
  return graphql::Error("internal system error");
}

// Goes by the code alone. The persisted-query errors made here carry another code or none, so they
// do not count.
bool IsProtocolError(const graphql::Error& error) {
  std::string_view code = error.code();
  return code == kParseFailed || code == kValidationFailed;
}

bool HasProtocolError(const std::vector<graphql::Error>& errors) {
  for (const auto& e : errors) {
    if (IsProtocolError(e)) return true;
  }
  return false;
}

gx::Response WrapErrors(std::vector<graphql::Error> errors) {
  for (auto& e : errors) e = presentError(nullptr, std::move(e));
  return gx::ErrorResponse(std::move(errors));
}

OperationRunner::OperationRunner(const generated::ExecutableSchema* schema) : schema_(schema) {}

// Handles two cases: a query sent along with its hash is checked and stored, and a hash alone is
// replaced by the stored query. Returns nothing when the request may go on.
std::optional<graphql::Error> OperationRunner::ResolvePersistedQuery(
    OperationRequest& request) const {
  if (!request.extensions) return std::nullopt;
  const json::Value* pq = json::Find(*request.extensions, "persistedQuery");
  if (pq == nullptr || pq->is_null()) return std::nullopt;

  const graphql::Error invalid("invalid APQ extension data");
  if (!pq->is_object()) return invalid;
  std::string hash;
  int64_t version = 0;
  for (const auto& m : pq->as_object()) {
    if (m.name == "sha256Hash") {
      // A null member counts as absent. Without a version the value stays 0, which is refused
      // below.
      if (m.value.is_null()) continue;
      if (!m.value.is_string()) return invalid;
      hash = m.value.as_string();
    } else if (m.name == "version") {
      if (m.value.is_null()) continue;
      if (!m.value.is_number()) return invalid;
      const std::string& t = m.value.number_text();
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), version);
      // The whole number text must be an integer that fits: "1" passes, while "1.0" stops at the
      // point and is invalid.
      if (ec != std::errc() || end != t.data() + t.size()) return invalid;
    }
  }
  if (version != 1) return graphql::Error("unsupported APQ version");

  if (!request.query.empty()) {
    // Checked before storing, so that a hash leads only to the text it was computed from.
    if (Sha256Hex(request.query) != hash) {
      return graphql::Error("provided APQ hash does not match query");
    }
    // A longer query still runs, but a later request with the hash alone will not find it.
    if (request.query.size() <= kMaxPersistedQueryBytes) {
      size_t bytes = hash.size() + request.query.size();
      persisted_cache_.Put(hash, request.query, bytes);
    } else {
      log::Printf("graphql: persisted query of {} bytes not kept (limit {} bytes)",
                  request.query.size(), kMaxPersistedQueryBytes);
    }
    return std::nullopt;
  }
  std::optional<std::string> stored = persisted_cache_.Get(hash);
  if (!stored) return CodedError("PersistedQueryNotFound", kPersistedQueryNotFound);
  persisted_hits_.fetch_add(1, std::memory_order_relaxed);
  request.query = std::move(*stored);
  return std::nullopt;
}

// On failure the result has errors and no operation. The request is changed on the way: its query
// may be filled in and its variables are moved out.
BuiltOperation OperationRunner::Build(OperationRequest& request) const {
  BuiltOperation out;
  auto op = std::make_shared<gx::OperationContext>();
  op->introspection = false;
  op->recover = recoverUnexpectedFailure;
  op->error_presenter = presentError;
  // The two clocks have no common zero, so the age of `t` is taken off the present system time: a
  // read 3 ms ago becomes now minus 3 ms.
  auto to_system = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::system_clock::now() -
           std::chrono::duration_cast<std::chrono::system_clock::duration>(
               std::chrono::steady_clock::now() - t);
  };
  if (request.read_start != std::chrono::steady_clock::time_point{}) {
    op->read_start = to_system(request.read_start);
    op->read_end = to_system(request.read_end);
  }

  // Comes before the document lookup, because a request with only a hash has no query text until
  // this has run.
  if (auto err = ResolvePersistedQuery(request)) {
    out.errors.push_back(std::move(*err));
    return out;
  }

  bool cached = false;
  auto doc = parsed_cache_.GetOrParse(schema_->Schema(), request.query, &cached);
  if (doc && !cached) {
    log::Printf("graphql: query of {} bytes not cached: its parsed document passes {} bytes",
                request.query.size(), kMaxParsedQueryEntryBytes);
  }
  if (!doc) {
    out.errors = std::move(doc.error());  // coded kParseFailed or kValidationFailed
    return out;
  }

  auto selected = graphql::validation::GetOperation(**doc, request.operation_name);
  if (!selected) {
    out.errors.push_back(std::move(selected.error().WithCode(kValidationFailed)));
    return out;
  }
  // Must be read before the call below moves the variables out of the request.
  const bool no_variables = !request.variables || request.variables->empty();
  // The variables move into the operation: a selfie inside them is not copied.
  auto coerced =
      gx::CoerceVariableValues(schema_->Schema(), **doc, **selected,
                               request.variables ? std::move(*request.variables) : json::Object{});
  if (!coerced) {
    graphql::Error e = std::move(coerced.error());
    if (e.code().empty()) e.WithCode(kValidationFailed);
    out.errors.push_back(std::move(e));
    return out;
  }
  // Variables sent to an operation that declares none cannot change its answer.
  const bool fixed_variables = no_variables || (*selected)->variable_definitions.empty();
  if (fixed_variables && OnlyMetaFields(**doc, (*selected)->selection_set, 0)) {
    // The 1 is the separator in AnswerKey. KeptAnswer applies the same sum, so both agree on which
    // keys are too long.
    const size_t key_bytes = request.query.size() + 1 + request.operation_name.size();
    if (key_bytes <= kMaxKeptAnswerKey) {
      out.answer_key = AnswerKey(request.query, request.operation_name);
    } else {
      log::Printf("graphql: answer of a meta-only query of {} bytes not kept (limit {} bytes)",
                  request.query.size(), kMaxKeptAnswerKey);
    }
  }
  // The selected operation is part of this document, so the context holds the document to keep the
  // operation alive.
  op->document = std::move(*doc);
  op->operation = *selected;
  op->variables = std::move(*coerced);
  op->introspection = true;
  out.operation = std::move(op);
  return out;
}

// Stricter than Build: it does not see the variables a request sends, so it turns down an
// operation that declares some. Null means that the request takes the normal path.
std::shared_ptr<const std::string> OperationRunner::KeptAnswer(const std::string& query,
                                                               std::string_view operation_name,
                                                               bool queries_only) const {
  if (query.size() + 1 + operation_name.size() > kMaxKeptAnswerKey) return nullptr;
  graphql::ast::DocumentPtr doc = parsed_cache_.Peek(query);
  if (!doc) return nullptr;
  auto selected = graphql::validation::GetOperation(*doc, operation_name);
  if (!selected || !(*selected)->variable_definitions.empty()) return nullptr;
  // A mutation may have a kept answer as well; it must not be handed to a caller that takes
  // queries only.
  if (queries_only && (*selected)->operation != graphql::ast::OperationType::kQuery) {
    return nullptr;
  }
  if (!OnlyMetaFields(*doc, (*selected)->selection_set, 0)) return nullptr;
  return answers_.Get(AnswerKey(query, operation_name)).value_or(nullptr);
}

void OperationRunner::AnswerKept(const std::string& kept, std::string* body) const {
  // KeptAnswer only peeked at the document, so the hit is counted here, when the answer is really
  // used.
  parsed_cache_.CountHit();
  *body = kept;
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
    // The shared pointer keeps the text alive while it is copied, whatever happens to the cache
    // entry meanwhile.
    if (std::shared_ptr<const std::string> answer =
            answers_.Get(built.answer_key).value_or(nullptr)) {
      *body = *answer;
      return;
    }
  }
  gx::Response response = Run(built.operation, ctx);
  body->clear();
  gx::WriteResponse(*body, response);
  // A reply with errors is not kept, or a passing failure would be repeated to later requests.
  if (!built.answer_key.empty() && response.errors.empty() && body->size() <= kMaxKeptAnswer) {
    // The entry's weight is key plus text. For "{ __typename }" without a name that is 15 + 31 =
    // 46 bytes.
    size_t bytes = built.answer_key.size() + body->size();
    answers_.Put(built.answer_key, std::make_shared<const std::string>(*body), bytes);
  }
}

gx::Response OperationRunner::Run(const std::shared_ptr<const gx::OperationContext>& operation,
                                  const ContextPtr& ctx) const {
  // Taken on the calling thread, before fields may run on others where the current account could
  // be a different one.
  auto failures = std::make_shared<const FailureLog>(log::CurrentAccount());
  ContextPtr run_ctx =
      Context::WithValue(ctx ? ctx : Context::Background(), &kFailureLogKey, failures);
  std::optional<gx::Response> first;
  {
    gx::ResponseHandler handler = schema_->Exec(operation, std::move(run_ctx));
    first = handler();
    // Only the first response is returned, but the handler is called until it has no more, so that
    // the operation is finished.
    while (handler()) {
    }
  }
  // Comes after the handler is gone, when the counts are complete.
  failures->ReportRepeats();
  if (!first) return gx::Response{};
  return std::move(*first);
}

}  // namespace att::endpoint
