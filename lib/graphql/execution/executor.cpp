#include "lib/graphql/execution/executor.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/graphql/execution/input.h"
#include "lib/graphql/execution/introspection.h"
#include "lib/graphql/language/limits.h"

namespace graphql::execution {

namespace detail {

// One step of the path of the field being run, chained to its parent on the stack.
struct PathNode {
  const PathNode* parent = nullptr;
  std::string_view key;  // a response key, or empty for a list index
  int64_t index = -1;
  uint32_t depth = 0;  // fields on the path up to here (list indices do not count)
};

Path ToPath(const PathNode* node) {
  size_t n = 0;
  for (const PathNode* p = node; p != nullptr; p = p->parent) ++n;
  Path path(n);
  for (const PathNode* p = node; p != nullptr; p = p->parent) {
    --n;
    if (p->index >= 0) {
      path[n] = p->index;
    } else {
      path[n] = std::string(p->key);
    }
  }
  return path;
}

// One entry per response key of a selection set: the first field node with that key and
// the sub-selections of every node with it, in order of first appearance.
struct CachedFields;

struct CollectedField {
  std::string_view key;
  const ast::Field* node = nullptr;
  const schema::Field* field = nullptr;  // null for __typename
  ResolveFn resolve = nullptr;
  bool is_typename = false;
  bool is_meta = false;  // __schema, __type
  const ast::SelectionSet* first_sub = nullptr;
  std::vector<const ast::SelectionSet*> more_subs;
  // Set in cached entries only: where the collected fields of the sub-selections are
  // cached, and the key as written in the response ("\"key\":").
  std::atomic<const CachedFields*>* sub_cache = nullptr;
  std::string_view key_json;
  // Set in cached entries whose arguments are all literals: their coerced values, the
  // same on every run.
  const Arguments* const_args = nullptr;
};
using FieldSet = std::vector<CollectedField>;

// The collected fields of one selection (for one object type), kept with the document
// and shared by every later run of it. Immutable once published, except that each
// entry's sub_cache slot is filled on first use (compare-and-swap; the loser drops its
// copy). A slot that holds VariesMarker() stands for fields that depend on variables
// (@skip/@include with a variable) and are collected on every run.
struct CachedFields {
  FieldSet fields;
  std::unique_ptr<std::atomic<const CachedFields*>[]> subs;
  std::string keys;                   // backs the entries' key_json
  std::unique_ptr<Arguments[]> args;  // backs the entries' const_args

  CachedFields() = default;
  CachedFields(const CachedFields&) = delete;
  CachedFields& operator=(const CachedFields&) = delete;
  ~CachedFields();
};

const CachedFields* VariesMarker() {
  static const CachedFields kVaries;
  return &kVaries;
}

CachedFields::~CachedFields() {
  if (subs == nullptr) return;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CachedFields* sub = subs[i].load(std::memory_order_acquire);
    if (sub != VariesMarker()) delete sub;
  }
}

bool HasVariable(const ast::Value* value) {
  if (value == nullptr) return false;
  switch (value->kind) {
    case ast::Kind::kVariable:
      return true;
    case ast::Kind::kListValue:
      for (const ast::Value* v : static_cast<const ast::ListValue*>(value)->values) {
        if (HasVariable(v)) return true;
      }
      return false;
    case ast::Kind::kObjectValue:
      for (const ast::ObjectField& f : static_cast<const ast::ObjectValue*>(value)->fields) {
        if (HasVariable(f.value)) return true;
      }
      return false;
    default:
      return false;
  }
}

// Publishes freshly collected fields: gives every entry its cache slot and key text, and
// coerces once the arguments that are literals only (variables are what `op` adds).
std::unique_ptr<CachedFields> Seal(FieldSet fields, const OperationContext& op) {
  auto c = std::make_unique<CachedFields>();
  c->fields = std::move(fields);
  const size_t n = c->fields.size();
  c->subs = std::make_unique<std::atomic<const CachedFields*>[]>(n);
  size_t size = 0;
  for (const CollectedField& f : c->fields) size += f.key.size() + 3;
  c->keys.reserve(size);  // no reallocation below: key_json views stay valid
  for (size_t i = 0; i < n; ++i) {
    CollectedField& f = c->fields[i];
    size_t at = c->keys.size();
    c->keys.push_back('"');
    c->keys.append(f.key);
    c->keys.append("\":");
    f.key_json = std::string_view(c->keys).substr(at);
    f.sub_cache = &c->subs[i];
    if (f.field == nullptr || f.field->arguments.empty()) continue;
    bool literal = true;
    for (const ast::Argument& a : f.node->arguments) literal = literal && !HasVariable(a.value);
    if (!literal) continue;
    if (c->args == nullptr) c->args = std::make_unique<Arguments[]>(n);
    // A failure is left to every run to report.
    if (CoerceArguments(op, f.field->arguments, f.node->arguments, *f.node, c->args[i])) {
      f.const_args = &c->args[i];
    }
  }
  return c;
}

// The per-document state of one executor: for each operation, its cached root fields
// and the size of its last "data" (to size the next one's buffer at once).
class ExecutionAnnex : public ast::Document::Annex {
 public:
  struct Root {
    std::atomic<const CachedFields*> fields{nullptr};
    std::atomic<size_t> data_size{0};
  };

  ExecutionAnnex(uint64_t executor_id, size_t operations)
      : executor_id_(executor_id),
        operations_(operations),
        roots_(std::make_unique<Root[]>(operations)) {}
  ~ExecutionAnnex() override {
    for (size_t i = 0; i < operations_; ++i) {
      const CachedFields* root = roots_[i].fields.load(std::memory_order_acquire);
      if (root != VariesMarker()) delete root;
    }
  }

  uint64_t executor_id() const { return executor_id_; }
  Root* root(size_t operation) const { return &roots_[operation]; }

 private:
  const uint64_t executor_id_;
  const size_t operations_;
  const std::unique_ptr<Root[]> roots_;
};

}  // namespace detail

using detail::CachedFields;
using detail::CollectedField;
using detail::ExecutionAnnex;
using detail::FieldSet;
using detail::PathNode;
using detail::ToPath;
using detail::VariesMarker;

struct Executor::Impl {
  // Resolvers of each object type, by the field's index in NamedType::fields().
  std::unordered_map<const schema::NamedType*, std::vector<ResolveFn>> tables;
  // Tells this executor's cached fields in a document from another one's (never reused,
  // unlike an address).
  uint64_t id = 0;
  // The `if` arguments of @skip and @include, as the schema declares them.
  const schema::InputValue* skip_if = nullptr;
  const schema::InputValue* include_if = nullptr;
  RootFieldObserver* observer = nullptr;
};

namespace {

// Appended as views: a literal would cost a strlen on every append.
constexpr std::string_view kNullText = "null";
constexpr std::string_view kEmptyListText = "[]";

constexpr std::string_view kNullElement =
    "the requested element is null which the schema does not allow";
constexpr std::string_view kTooDeep =
    "query is nested deeper than 256 levels after fragments are expanded";
static_assert(kMaxSelectionDepth == 256, "kTooDeep names the limit");

// The operation's budget of completed fields and "data" bytes (lib/graphql/language/limits.h),
// shared by its strands: the calling thread and each task that runs a root field or a
// list element concurrently. A strand counts in its own Meter, without atomics, and adds
// its counts here every so often and when it ends; it learns the other strands' progress
// when it does. So a field costs a few plain additions, and the strands together overrun
// a limit by at most a few flush intervals before all of them stop.
enum class Limit : uint8_t { kNone, kFields, kBytes };

struct Budget {
  std::atomic<uint64_t> fields{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<Limit> passed{Limit::kNone};  // the limit that stopped a strand first
};

// The bytes counted are those of every field's key and of every leaf value (the brackets
// and commas around them are not); the final "data" text is measured exactly.
//
// A field about to start compares the strand's counts with two marks, set whenever the
// strand flushes: the next flush, or the limit if that comes first. Reaching a mark
// flushes, and stops the strand if the operation has passed a limit by then.
struct Meter {
  uint64_t fields = 0;  // counted by this strand since it last flushed
  uint64_t bytes = 0;
  uint64_t field_mark = 0;  // checkpoint once `fields` reaches it
  uint64_t byte_mark = 0;   // checkpoint once `bytes` passes it
  bool stopped = false;     // this strand has refused a field: the data will be null
};

constexpr uint64_t kFlushFields = 1024;
constexpr uint64_t kFlushBytes = 256 * 1024;

// One strand's view of the operation. A strand of its own is a Fork.
struct ExecState {
  const schema::Schema& schema;
  const Executor::Impl& impl;
  const OperationContext& op;
  ResponseContext& rc;
  const void* user;
  const void* root_value;
  Scheduler* scheduler;
  Budget* budget;
  Meter meter{};
};

// Sets the marks from the operation's totals (this strand's counts included). Returns
// the limit that allows no further field to start, if any.
Limit SetMarks(Meter& m, uint64_t fields, uint64_t bytes) {
  if (fields >= kMaxCompletedFields || bytes > kMaxDataBytes) {
    m.field_mark = 0;  // every later field takes the slow path
    return fields >= kMaxCompletedFields ? Limit::kFields : Limit::kBytes;
  }
  m.field_mark = std::min(kFlushFields, kMaxCompletedFields - fields);
  m.byte_mark = std::min(kFlushBytes, kMaxDataBytes - bytes);
  return Limit::kNone;
}

// Adds the strand's counts to the operation's totals and sets its marks from them.
// Returns the limit that allows no further field to start, if any.
Limit Flush(ExecState& st) {
  Meter& m = st.meter;
  uint64_t fields = st.budget->fields.fetch_add(m.fields, std::memory_order_relaxed) + m.fields;
  uint64_t bytes = st.budget->bytes.fetch_add(m.bytes, std::memory_order_relaxed) + m.bytes;
  m.fields = 0;
  m.bytes = 0;
  return SetMarks(m, fields, bytes);
}

ExecState Fork(const ExecState& st) {
  ExecState fork{st.schema, st.impl, st.op, st.rc, st.user, st.root_value, st.scheduler, st.budget};
  SetMarks(fork.meter, st.budget->fields.load(std::memory_order_relaxed),
           st.budget->bytes.load(std::memory_order_relaxed));
  return fork;
}

// Whether a field about to start must not: with it the fields would pass their limit, or
// the bytes have passed theirs.
bool MustStop(ExecState& st) {
  Meter& m = st.meter;
  if (m.fields < m.field_mark && m.bytes <= m.byte_mark) [[likely]] {
    return false;
  }
  if (m.stopped) return true;
  Limit passed = Flush(st);
  if (passed == Limit::kNone) return false;
  m.stopped = true;
  Limit none = Limit::kNone;
  st.budget->passed.compare_exchange_strong(none, passed, std::memory_order_relaxed);
  return true;
}

// Whether this strand has stopped: the operation's data will be null.
bool Stopped(const ExecState& st) { return st.meter.stopped; }

// Whether the operation's totals have passed a limit: its data will be null.
bool OverBudget(const Budget& budget) {
  return budget.fields.load(std::memory_order_relaxed) > kMaxCompletedFields ||
         budget.bytes.load(std::memory_order_relaxed) > kMaxDataBytes;
}

}  // namespace

namespace detail {

struct FieldRun {
  enum class State : uint8_t { kNone, kCompleted, kFailed };
  ExecState* st;
  const schema::NamedType* parent_type;
  const void* source;
  const CollectedField* cf;
  const PathNode* path;
  std::string* out;
  Arguments args;                        // coerced for this run, unless cached
  const Arguments* used_args = nullptr;  // `args` or the cached ones
  size_t value_start = 0;
  State state = State::kNone;
  bool null_written = false;
};

}  // namespace detail

using detail::FieldRun;

namespace {

bool CompleteValue(ExecState& st, const schema::TypeRef& type, const Resolved& value,
                   const PathNode* path, const CollectedField& cf, std::string& out,
                   const FieldSet* precollected);

// ---- Field collection -----------------------------------------------------------------

// The value of the `if` argument of @skip or @include (`def` its definition), coerced as
// every field argument is; false with `error` set when it has none (an explicit null).
// `varies` (when given) is set once the outcome depends on a variable.
bool IfArgument(const ExecState& st, const ast::Directive& d, const schema::InputValue* def,
                bool fallback, bool* varies, bool& value, std::optional<Error>& error) {
  const ast::Argument* given = nullptr;
  for (const ast::Argument& a : d.arguments) {
    if (a.name.value == "if") {
      given = &a;
      break;
    }
  }
  if (given != nullptr && varies != nullptr && ast::As<ast::Variable>(given->value) != nullptr) {
    *varies = true;
  }
  value = fallback;
  if (def == nullptr) return true;  // a schema without the directive: nothing to coerce by
  ArgValue v;
  if (auto coerced = CoerceArgument(st.op, *def, given, d, v); !coerced) {
    error = std::move(coerced.error());
    error->path.clear();  // a directive's error is the selection's, not the argument's
    return false;
  }
  if (v.kind == ArgValue::Kind::kBool) value = v.bool_value;
  return true;
}

enum class Inclusion : uint8_t { kInclude, kSkip, kFailed };

// Whether CollectFields takes a selection: @skip is looked at before @include, as the
// specification orders them (so `@include(if: $null) @skip(if: true)` is skipped, not an
// error). kFailed with `error` set when an `if` is null at run time.
Inclusion ShouldInclude(const ExecState& st, ast::List<ast::Directive> directives, bool* varies,
                        std::optional<Error>& error) {
  if (directives.empty()) [[likely]] {
    return Inclusion::kInclude;
  }
  const ast::Directive* skip = nullptr;
  const ast::Directive* include = nullptr;
  for (const ast::Directive& d : directives) {
    if (skip == nullptr && d.name.value == "skip") skip = &d;
    if (include == nullptr && d.name.value == "include") include = &d;
  }
  bool value = false;
  if (skip != nullptr) {
    if (!IfArgument(st, *skip, st.impl.skip_if, false, varies, value, error)) {
      return Inclusion::kFailed;
    }
    if (value) return Inclusion::kSkip;
  }
  if (include != nullptr) {
    if (!IfArgument(st, *include, st.impl.include_if, true, varies, value, error)) {
      return Inclusion::kFailed;
    }
    if (!value) return Inclusion::kSkip;
  }
  return Inclusion::kInclude;
}

bool FragmentApplies(const ExecState& st, const schema::NamedType& type,
                     const ast::NamedType* condition) {
  if (condition == nullptr || condition->name.value == type.name()) return true;
  const schema::NamedType* c = st.schema.FindType(condition->name.value);
  return c != nullptr && c->IsAbstract() && st.schema.IsPossibleType(*c, type);
}

class Collector {
 public:
  // `varies` (when given) is set when the result depends on variables.
  Collector(const ExecState& st, const schema::NamedType& type, FieldSet& out,
            bool* varies = nullptr)
      : st_(st), type_(type), out_(out), varies_(varies) {
    auto it = st.impl.tables.find(&type);
    table_ = it == st.impl.tables.end() ? nullptr : &it->second;
  }

  // Returns false when a directive's argument fails (see ShouldInclude): the collection
  // stops there, and error() tells why.
  bool Collect(const ast::SelectionSet& set) {
    // Fragments are entered on an explicit stack, not by recursion: a chain of fragments
    // may nest thousands deep. The selections come out in the same order.
    using Range = std::span<const ast::Selection* const>;
    Range current = set.selections;
    std::vector<Range> outer;
    for (;;) {
      if (current.empty()) {
        if (outer.empty()) return true;
        current = outer.back();
        outer.pop_back();
        continue;
      }
      const ast::Selection* sel = current.front();
      current = current.subspan(1);
      const ast::SelectionSet* enter = nullptr;
      if (const auto* f = ast::As<ast::Field>(sel)) {
        Inclusion inclusion = ShouldInclude(st_, f->directives, varies_, error_);
        if (inclusion == Inclusion::kFailed) return false;
        if (inclusion == Inclusion::kInclude) AddField(*f);
      } else if (const auto* spread = ast::As<ast::FragmentSpread>(sel)) {
        std::string_view name = spread->name.value;
        // A fragment entered before is passed over with its directives unread (as the
        // reference implementation does: their `if` cannot fail then).
        if (Visited(name)) continue;
        Inclusion inclusion = ShouldInclude(st_, spread->directives, varies_, error_);
        if (inclusion == Inclusion::kFailed) return false;
        if (inclusion == Inclusion::kSkip) continue;
        Visit(name);
        const ast::FragmentDefinition* frag = st_.op.document->FindFragment(name);
        if (frag == nullptr || !FragmentApplies(st_, type_, frag->type_condition)) continue;
        enter = frag->selection_set;
      } else if (const auto* inl = ast::As<ast::InlineFragment>(sel)) {
        Inclusion inclusion = ShouldInclude(st_, inl->directives, varies_, error_);
        if (inclusion == Inclusion::kFailed) return false;
        if (inclusion == Inclusion::kSkip) continue;
        if (!FragmentApplies(st_, type_, inl->type_condition)) continue;
        enter = inl->selection_set;
      }
      if (enter != nullptr) {
        if (!current.empty()) outer.push_back(current);
        current = enter->selections;
      }
    }
  }

  std::optional<Error>& error() { return error_; }

 private:
  void AddField(const ast::Field& f) {
    std::string_view key = f.ResponseKey();
    CollectedField* existing = nullptr;
    if (index_.empty()) {
      for (CollectedField& c : out_) {
        if (c.key == key) {
          existing = &c;
          break;
        }
      }
      if (existing == nullptr && out_.size() >= kIndexFrom) {
        for (size_t i = 0; i < out_.size(); ++i) index_.emplace(out_[i].key, i);
      }
    } else {
      auto it = index_.find(key);
      if (it != index_.end()) existing = &out_[it->second];
    }
    if (existing != nullptr) {
      if (f.selection_set != nullptr) {
        if (existing->first_sub == nullptr) {
          existing->first_sub = f.selection_set;
        } else {
          existing->more_subs.push_back(f.selection_set);
        }
      }
      return;
    }
    CollectedField c;
    c.key = key;
    c.node = &f;
    c.first_sub = f.selection_set;
    std::string_view name = f.name.value;
    if (name == "__typename") {
      c.is_typename = true;
    } else {
      c.field = type_.FindField(name);
      if (c.field == nullptr) throw InternalFault("unknown field \"" + std::string(name) + "\"");
      c.is_meta = c.field->meta;
      size_t idx = static_cast<size_t>(c.field - type_.fields().data());
      if (table_ != nullptr && idx < table_->size()) c.resolve = (*table_)[idx];
      if (c.resolve == nullptr) {
        throw InternalFault("unknown field \"" + std::string(name) + "\"");
      }
    }
    if (!index_.empty()) index_.emplace(key, out_.size());
    out_.push_back(std::move(c));
  }

  // Whether a fragment has been entered.
  bool Visited(std::string_view name) const {
    if (!visited_set_.empty()) return visited_set_.contains(name);
    for (std::string_view v : visited_) {
      if (v == name) return true;
    }
    return false;
  }

  // Marks a fragment entered (one that Visited says was not).
  void Visit(std::string_view name) {
    if (!visited_set_.empty()) {
      visited_set_.insert(name);
      return;
    }
    visited_.push_back(name);
    if (visited_.size() >= kIndexFrom) visited_set_.insert(visited_.begin(), visited_.end());
  }

  static constexpr size_t kIndexFrom = 16;

  const ExecState& st_;
  const schema::NamedType& type_;
  FieldSet& out_;
  bool* varies_;
  std::optional<Error> error_;
  const std::vector<ResolveFn>* table_ = nullptr;
  std::vector<std::string_view> visited_;
  std::unordered_set<std::string_view> visited_set_;
  std::unordered_map<std::string_view, size_t> index_;
};

bool CollectSubfields(const ExecState& st, const schema::NamedType& type, const CollectedField& cf,
                      FieldSet& out, bool* varies, std::optional<Error>& error) {
  Collector c(st, type, out, varies);
  bool ok = (cf.first_sub == nullptr || c.Collect(*cf.first_sub));
  for (size_t i = 0; ok && i < cf.more_subs.size(); ++i) ok = c.Collect(*cf.more_subs[i]);
  if (!ok) error = std::move(c.error());
  return ok;
}

// The fields `collect(out, &varies)` gathers, from `slot` when they are cached there;
// else collected now and cached unless they depend on variables (then they are left in
// `local`, and the slot remembers not to try again). Null when `collect` fails (returns
// false): nothing is cached then.
template <typename Collect>
const FieldSet* CachedOrCollect(const ExecState& st, std::atomic<const CachedFields*>* slot,
                                FieldSet& local, Collect collect) {
  if (slot == nullptr) return collect(local, nullptr) ? &local : nullptr;
  const CachedFields* cached = slot->load(std::memory_order_acquire);
  if (cached == VariesMarker()) return collect(local, nullptr) ? &local : nullptr;
  if (cached != nullptr) return &cached->fields;
  bool varies = false;
  // An InternalFault leaves with nothing cached.
  if (!collect(local, &varies)) {
    if (varies) {
      const CachedFields* none = nullptr;
      slot->compare_exchange_strong(none, VariesMarker(), std::memory_order_acq_rel);
    }
    return nullptr;
  }
  if (varies) {
    const CachedFields* none = nullptr;
    slot->compare_exchange_strong(none, VariesMarker(), std::memory_order_acq_rel);
    return &local;
  }
  std::unique_ptr<CachedFields> fresh = Seal(std::move(local), st.op);
  local.clear();
  const CachedFields* expected = nullptr;
  if (slot->compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                    std::memory_order_acquire)) {
    return &fresh.release()->fields;
  }
  if (expected == VariesMarker()) {
    // Not for one slot (whether fields vary depends on the document alone); kept sound.
    local = std::move(fresh->fields);
    return &local;
  }
  return &expected->fields;  // another run cached the same fields first
}

// The collected sub-fields of `cf` for objects of `type`. `own_type`: `type` is the
// field's own (object) type, the only case cached with the field. Null with `error` set
// when a directive's argument fails.
const FieldSet* Subfields(const ExecState& st, const schema::NamedType& type,
                          const CollectedField& cf, bool own_type, FieldSet& local,
                          std::optional<Error>& error) {
  return CachedOrCollect(st, own_type ? cf.sub_cache : nullptr, local,
                         [&](FieldSet& out, bool* varies) {
                           return CollectSubfields(st, type, cf, out, varies, error);
                         });
}

// The cache entry of the operation being run, kept with its document when the document
// carries this executor's annex (installed on first use); null when there is none.
ExecutionAnnex::Root* RootEntry(const ExecState& st) {
  const ast::Document* doc = st.op.document.get();
  if (doc == nullptr) return nullptr;
  const ast::List<const ast::OperationDefinition*> ops = doc->operations();
  size_t index = 0;
  while (index < ops.size() && ops[index] != st.op.operation) ++index;
  if (index == ops.size()) return nullptr;
  const ast::Document::Annex* annex = doc->annex();
  if (annex == nullptr) {
    annex = doc->InstallAnnex(std::make_unique<ExecutionAnnex>(st.impl.id, ops.size()));
  }
  const auto* ours = dynamic_cast<const ExecutionAnnex*>(annex);
  // Another executor's document (tests run one document on several): not cached.
  if (ours == nullptr || ours->executor_id() != st.impl.id) return nullptr;
  return ours->root(index);
}

// Null with `error` set when a directive's argument fails.
const FieldSet* RootFields(const ExecState& st, ExecutionAnnex::Root* entry,
                           const schema::NamedType& root, const ast::SelectionSet& selection,
                           FieldSet& local, std::optional<Error>& error) {
  return CachedOrCollect(st, entry != nullptr ? &entry->fields : nullptr, local,
                         [&](FieldSet& out, bool* varies) {
                           Collector c(st, root, out, varies);
                           if (c.Collect(selection)) return true;
                           error = std::move(c.error());
                           return false;
                         });
}

size_t DataSizeHint(const ExecutionAnnex::Root* entry) {
  return entry != nullptr ? entry->data_size.load(std::memory_order_relaxed) : 0;
}

void RememberDataSize(ExecutionAnnex::Root* entry, size_t size) {
  if (entry != nullptr) entry->data_size.store(size, std::memory_order_relaxed);
}

// ---- Writing --------------------------------------------------------------------------

void WriteKey(std::string& out, const CollectedField& f) {
  if (!f.key_json.empty()) {
    out.append(f.key_json);
    return;
  }
  // Response keys are GraphQL names: nothing to escape.
  out.push_back('"');
  out.append(f.key);
  out += "\":";
}

void WriteLeaf(const Resolved& v, std::string& out) {
  switch (v.kind()) {
    case Resolved::Kind::kString:
    case Resolved::Kind::kEnum:
      json::WriteString(out, v.str());
      return;
    case Resolved::Kind::kInt: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.int_value());
      out.append(buf, r.ptr);
      return;
    }
    case Resolved::Kind::kFloat: {
      if (!std::isfinite(v.float_value())) {
        throw std::domain_error("Float cannot represent non numeric value");
      }
      char buf[32];
      auto r = std::to_chars(buf, buf + sizeof buf, v.float_value());
      out.append(buf, r.ptr);
      return;
    }
    case Resolved::Kind::kBool:
      out.append(v.bool_value() ? std::string_view("true") : std::string_view("false"));
      return;
    case Resolved::Kind::kRawJson:
      out.append(v.str());
      return;
    case Resolved::Kind::kNull:
      out.append(kNullText);
      return;
    case Resolved::Kind::kObject:
    case Resolved::Kind::kList:
      break;
  }
  throw std::logic_error("a leaf field was resolved to an object or list");
}

// ---- Fields ---------------------------------------------------------------------------

void RecordAt(ExecState& st, Error error, const PathNode* path) {
  st.rc.AddError(std::move(error), ToPath(path));
}

void RecordUnlessErrorAt(ExecState& st, std::string_view message, const PathNode* path) {
  Path p = ToPath(path);
  if (!st.rc.HasErrorAt(p)) st.rc.AddError(Error(std::string(message)), p);
}

// A field's argument that failed (see CoerceArgument), recorded at the field's `path`,
// or for a value of the wrong kind at the argument below it (the error's own path).
void RecordArgumentError(ExecState& st, Error error, const PathNode* path) {
  Path p = ToPath(path);
  for (PathSegment& s : error.path) p.push_back(std::move(s));
  error.path.clear();
  st.rc.AddError(std::move(error), p);
}

// A selection that could not be collected (a directive's argument failed), recorded at
// `path`: that of the object whose selection it is.
void RecordCollectError(ExecState& st, Error error, const PathNode* path) {
  RecordAt(st, std::move(error), path);
}

[[gnu::noinline]] void ReportRootField(RootFieldObserver& observer, const schema::NamedType& root,
                                       const CollectedField& cf, FieldOutcome outcome,
                                       std::chrono::steady_clock::time_point started) {
  const auto elapsed = std::chrono::steady_clock::now() - started;
  observer.RootFieldDone(root, static_cast<size_t>(cf.field - root.fields().data()), outcome,
                         elapsed);
}

[[gnu::always_inline]] inline bool RunField(ExecState& st, const schema::NamedType& parent,
                                            const void* source, const CollectedField& cf,
                                            const PathNode* parent_path, std::string& out,
                                            bool root) {
  if (cf.is_typename) {
    json::WriteString(out, parent.name());
    return false;
  }
  PathNode node{parent_path, cf.key, -1, parent_path != nullptr ? parent_path->depth + 1 : 1};
  size_t start = out.size();
  if (node.depth > kMaxSelectionDepth) {
    // Validation refuses such documents; this keeps the recursion bounded for any other.
    RecordAt(st, Error(std::string(kTooDeep)), &node);
    out.append(kNullText);
    return true;
  }
  FieldRun run{&st, &parent, source, &cf, &node, &out, {}, nullptr, start};
  run.used_args = &run.args;
  // Set once the resolver of an observed root field is about to run.
  RootFieldObserver* const observer = root && !cf.is_meta ? st.impl.observer : nullptr;
  std::chrono::steady_clock::time_point started{};
  try {
    if (cf.const_args != nullptr) {
      run.used_args = cf.const_args;
    } else if (auto coerced = CoerceArguments(st.op, cf.field->arguments, cf.node->arguments,
                                              *cf.node, run.args);
               !coerced) [[unlikely]] {
      RecordArgumentError(st, std::move(coerced.error()), &node);
      out.append(kNullText);
      return true;
    }
    FieldCall call(&run);
    if (observer != nullptr) started = std::chrono::steady_clock::now();
    if (st.op.field_middleware) {
      st.op.field_middleware(call, [&]() { cf.resolve(call); });
    } else {
      cf.resolve(call);
    }
  } catch (const InternalFault&) {
    throw;
  } catch (...) {
    if (observer != nullptr && started != std::chrono::steady_clock::time_point{}) {
      ReportRootField(*observer, parent, cf, FieldOutcome::kFailure, started);
    }
    RecordAt(st, st.rc.Recover(std::current_exception()), &node);
    out.resize(start);
    out.append(kNullText);
    return true;
  }
  if (observer != nullptr) {
    ReportRootField(
        *observer, parent, cf,
        run.state == FieldRun::State::kFailed ? FieldOutcome::kError : FieldOutcome::kOk, started);
  }
  if (run.state == FieldRun::State::kCompleted) return run.null_written;
  // Failed, or no value at all.
  out.resize(start);
  out.append(kNullText);
  if (cf.field->type->IsNonNull()) RecordUnlessErrorAt(st, "must not be null", &node);
  return true;
}

// Runs one field of `parent` and writes its value (not its key), or null once the
// operation is over its budget. Returns true when the value written is null.
bool ExecuteField(ExecState& st, const schema::NamedType& parent, const void* source,
                  const CollectedField& cf, const PathNode* parent_path, std::string& out,
                  bool root) {
  if (MustStop(st)) [[unlikely]] {
    ++st.meter.fields;  // counted all the same, so that the totals show the overrun
    out.append(kNullText);
    return true;
  }
  const size_t start = out.size();
  const bool is_null = RunField(st, parent, source, cf, parent_path, out, root);
  Meter& m = st.meter;
  ++m.fields;
  m.bytes += cf.key.size() + 3;
  if (cf.first_sub == nullptr) m.bytes += out.size() - start;
  return is_null;
}

// Writes an object of `type` with the collected fields, or null when a non-null field of
// it is null. Returns true when null was written.
bool CompleteObject(ExecState& st, const schema::NamedType& type, const void* object,
                    const PathNode* path, const CollectedField& cf, std::string& out,
                    const FieldSet* precollected, bool own_type) {
  FieldSet local;
  const FieldSet* fields = precollected;
  if (fields == nullptr) {
    std::optional<Error> error;
    fields = Subfields(st, type, cf, own_type, local, error);
    if (fields == nullptr) {
      RecordCollectError(st, std::move(*error), path);
      out.append(kNullText);
      return true;
    }
  }
  size_t start = out.size();
  out.push_back('{');
  int invalid = 0;
  bool first = true;
  for (const CollectedField& f : *fields) {
    if (!first) out.push_back(',');
    first = false;
    WriteKey(out, f);
    bool is_null = ExecuteField(st, type, object, f, path, out, false);
    if (is_null && f.field != nullptr && f.field->type->IsNonNull()) ++invalid;
  }
  out.push_back('}');
  if (invalid > 0) {
    out.resize(start);
    out.append(kNullText);
    return true;
  }
  return false;
}

struct ListJob {
  ExecState* st;
  const schema::TypeRef* element_type;
  const Resolved* list;
  const PathNode* path;
  const CollectedField* cf;
  const FieldSet* precollected;
  std::atomic<bool>* failed;
  size_t index;
  std::string* out;
  bool own_strand = false;  // run as a strand of its own (a task that may run anywhere)
  bool null_element = false;

  void operator()() {
    if (!own_strand) return Run(*st);
    ExecState strand = Fork(*st);
    Run(strand);
    Flush(strand);
  }

  void Run(ExecState& s) {
    PathNode node{path, {}, static_cast<int64_t>(index), path != nullptr ? path->depth : 0};
    size_t start = out->size();
    try {
      Resolved e = list->list_access()->element(list->ptr(), index);
      bool is_null = CompleteValue(s, *element_type, e, &node, *cf, *out, precollected);
      null_element = is_null && element_type->IsNonNull();
    } catch (const InternalFault&) {
      throw;
    } catch (...) {
      RecordAt(s, s.rc.Recover(std::current_exception()), &node);
      failed->store(true, std::memory_order_relaxed);
      out->resize(start);
      out->append(kNullText);
    }
  }
};

bool CompleteList(ExecState& st, const schema::TypeRef& type, const Resolved& value,
                  const PathNode* path, const CollectedField& cf, std::string& out) {
  if (value.kind() != Resolved::Kind::kList) {
    throw std::logic_error("a list field was resolved to a single value");
  }
  const schema::TypeRef& element_type = *type.of_type;
  size_t n = value.list_access()->size(value.ptr());
  size_t start = out.size();
  out.push_back('[');
  if (n == 0) {
    out.push_back(']');
    return false;
  }
  // Every element of a list of one object type shares the same collected fields.
  FieldSet shared;
  const FieldSet* precollected = nullptr;
  const schema::NamedType& named = *element_type.named;
  if (element_type.Nullable().IsNamed() && named.kind() == schema::TypeKind::kObject) {
    std::optional<Error> error;
    precollected = Subfields(st, named, cf, true, shared, error);
    if (precollected == nullptr && element_type.IsNonNull()) {
      // No element can be completed, and the first null one nulls the list: the error is
      // the first element's, the others are not completed.
      PathNode first{path, {}, 0, path != nullptr ? path->depth : 0};
      RecordCollectError(st, std::move(*error), &first);
      out.resize(start);
      out.append(kNullText);
      return true;
    }
    // Nullable elements fail one by one (a null element has nothing to collect): each
    // collects for itself and records its error.
  }
  std::atomic<bool> failed{false};
  bool null_element = false;
  // Elements of the introspection types are read from the immutable schema and never
  // wait on anything, so a task per element would only add scheduling: the full
  // introspection query has thousands of them.
  const bool introspection = named.name().starts_with("__");
  if (n == 1 || st.scheduler == nullptr || introspection) {
    for (size_t i = 0; i < n; ++i) {
      // Past the budget the data is null anyway: the rest is not built.
      if (Stopped(st)) break;
      if (i > 0) out.push_back(',');
      ListJob job{&st, &element_type, &value, path, &cf, precollected, &failed, i, &out};
      job();
      null_element = null_element || job.null_element;
    }
  } else {
    Flush(st);                     // so that the elements' strands start from the counts so far
    if (OverBudget(*st.budget)) {  // the data will be null: no task for any element
      out.push_back(']');
      return false;
    }
    std::vector<std::string> buffers(n);
    std::vector<ListJob> jobs;
    jobs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      jobs.push_back(ListJob{&st, &element_type, &value, path, &cf, precollected, &failed, i,
                             &buffers[i], true});
    }
    TaskGroup group(st.scheduler);
    for (size_t i = 1; i < n; ++i) group.Spawn(jobs[i]);
    try {
      jobs[0]();
    } catch (...) {
      group.Wait();  // the children reference this frame
      throw;
    }
    group.Wait();
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out.push_back(',');
      out += buffers[i];
      null_element = null_element || jobs[i].null_element;
    }
  }
  out.push_back(']');
  if (failed.load(std::memory_order_relaxed)) {
    out.resize(start);
    out.append(kEmptyListText);
    return false;
  }
  if (null_element) {
    out.resize(start);
    out.append(kNullText);
    return true;
  }
  return false;
}

bool CompleteValue(ExecState& st, const schema::TypeRef& type, const Resolved& value,
                   const PathNode* path, const CollectedField& cf, std::string& out,
                   const FieldSet* precollected) {
  if (type.IsNonNull()) {
    const schema::TypeRef& inner = *type.of_type;
    if (value.kind() == Resolved::Kind::kNull) {
      if (inner.IsList()) {
        // An absent list stands for an empty one.
        out.append(kEmptyListText);
        return false;
      }
      RecordUnlessErrorAt(st, kNullElement, path);
      out.append(kNullText);
      return true;
    }
    return CompleteValue(st, inner, value, path, cf, out, precollected);
  }
  if (value.kind() == Resolved::Kind::kNull) {
    out.append(kNullText);
    return true;
  }
  if (type.IsList()) return CompleteList(st, type, value, path, cf, out);
  const schema::NamedType& named = *type.named;
  switch (named.kind()) {
    case schema::TypeKind::kScalar:
    case schema::TypeKind::kEnum:
      WriteLeaf(value, out);
      return false;
    case schema::TypeKind::kObject:
    case schema::TypeKind::kInterface:
    case schema::TypeKind::kUnion: {
      if (value.kind() != Resolved::Kind::kObject) {
        throw std::logic_error("an object field was resolved to a non-object value");
      }
      const schema::NamedType* runtime = value.object_type();
      if (runtime == nullptr) runtime = &named;
      if (runtime->kind() != schema::TypeKind::kObject ||
          (runtime != &named && !st.schema.IsPossibleType(named, *runtime))) {
        throw std::logic_error("object of type \"" + std::string(runtime->name()) +
                               "\" resolved for \"" + std::string(named.name()) + "\"");
      }
      return CompleteObject(st, *runtime, value.ptr(), path, cf, out,
                            runtime == &named ? precollected : nullptr, runtime == &named);
    }
    default:
      break;
  }
  throw std::logic_error("an output field of an input type");
}

// ---- Roots ----------------------------------------------------------------------------

struct RootJob {
  ExecState* st;
  const schema::NamedType* root;
  const CollectedField* cf;
  std::string* out;
  std::atomic<int>* invalid;

  void operator()() {
    ExecState strand = Fork(*st);
    bool is_null = ExecuteField(strand, *root, strand.root_value, *cf, nullptr, *out, true);
    Flush(strand);
    if (is_null && cf->field->type->IsNonNull()) invalid->fetch_add(1);
  }
};

std::string JoinRoot(const FieldSet& fields, const std::vector<std::string>& values) {
  size_t size = 2;
  for (size_t i = 0; i < fields.size(); ++i) size += fields[i].key.size() + 4 + values[i].size();
  std::string out;
  out.reserve(size);
  out.push_back('{');
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    WriteKey(out, fields[i]);
    out += values[i];
  }
  out.push_back('}');
  return out;
}

// A query's root fields, side by side: each on its own strand, on the scheduler when there
// are several.
std::string ExecuteQuery(ExecState& st, ExecutionAnnex::Root* entry, const schema::NamedType& root,
                         const FieldSet& fields) {
  std::vector<std::string> values(fields.size());
  if (values.size() == 1) values[0].reserve(DataSizeHint(entry));
  std::atomic<int> invalid{0};
  std::vector<RootJob> delayed;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CollectedField& f = fields[i];
    if (f.is_typename || f.is_meta) {
      // Served from the schema at once; a null here never nulls the root (also when a
      // field error inside __schema propagates up to it).
      ExecuteField(st, root, st.root_value, f, nullptr, values[i], true);
    } else {
      delayed.push_back(RootJob{&st, &root, &f, &values[i], &invalid});
    }
  }
  if (!delayed.empty()) Flush(st);  // so that the root fields' strands start from here
  if (delayed.size() == 1 || (st.scheduler == nullptr && !delayed.empty())) {
    for (RootJob& job : delayed) job();
  } else if (!delayed.empty()) {
    TaskGroup group(st.scheduler);
    for (size_t i = 1; i < delayed.size(); ++i) group.Spawn(delayed[i]);
    try {
      delayed[0]();
    } catch (...) {
      group.Wait();
      throw;
    }
    group.Wait();
  }
  if (invalid.load() > 0) return std::string(kNullText);
  return JoinRoot(fields, values);
}

// A mutation's root fields, one after another in document order.
std::string ExecuteMutation(ExecState& st, ExecutionAnnex::Root* entry,
                            const schema::NamedType& root, const FieldSet& fields) {
  std::string out;
  out.reserve(DataSizeHint(entry));
  out.push_back('{');
  int invalid = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CollectedField& f = fields[i];
    if (i > 0) out.push_back(',');
    WriteKey(out, f);
    bool is_null = ExecuteField(st, root, st.root_value, f, nullptr, out, true);
    if (is_null && f.field != nullptr && f.field->type->IsNonNull()) ++invalid;
  }
  out.push_back('}');
  if (invalid > 0) return std::string(kNullText);
  return out;
}

// The data of an operation on its root type `root`: its root fields collected (or the
// error of a directive's argument that failed, and null data), then run as a mutation's
// or a query's.
std::string ExecuteOperation(ExecState& st, ExecutionAnnex::Root* entry,
                             const schema::NamedType& root,
                             const ast::OperationDefinition& operation) {
  FieldSet local;
  std::optional<Error> error;
  const FieldSet* fields = RootFields(st, entry, root, *operation.selection_set, local, error);
  if (fields == nullptr) {
    st.rc.AddError(std::move(*error));
    return std::string(kNullText);
  }
  return operation.operation == ast::OperationType::kMutation
             ? ExecuteMutation(st, entry, root, *fields)
             : ExecuteQuery(st, entry, root, *fields);
}

// The error of the limit the operation has passed (the one that stopped it, when both
// are passed), if any; `data` is its data text.
std::optional<std::string> BudgetError(ExecState& st, const std::string& data) {
  Flush(st);  // every other strand has ended and flushed
  Limit passed = st.budget->passed.load(std::memory_order_relaxed);
  if (passed == Limit::kNone) {
    if (st.budget->fields.load(std::memory_order_relaxed) > kMaxCompletedFields) {
      passed = Limit::kFields;
    } else if (st.budget->bytes.load(std::memory_order_relaxed) > kMaxDataBytes ||
               data.size() > kMaxDataBytes) {
      passed = Limit::kBytes;
    }
  }
  switch (passed) {
    case Limit::kFields:
      return "the response exceeds the limit of " + std::to_string(kMaxCompletedFields) + " fields";
    case Limit::kBytes:
      return "the response exceeds the limit of " + std::to_string(kMaxDataBytes) + " bytes";
    case Limit::kNone:
      break;
  }
  return std::nullopt;
}

}  // namespace

// ---- FieldCall ------------------------------------------------------------------------

const void* FieldCall::source() const { return run_->source; }
const void* FieldCall::user() const { return run_->st->user; }
const Arguments& FieldCall::args() const { return *run_->used_args; }
const schema::Field& FieldCall::field() const { return *run_->cf->field; }
const schema::NamedType& FieldCall::parent_type() const { return *run_->parent_type; }
const schema::Schema& FieldCall::schema() const { return run_->st->schema; }
const OperationContext& FieldCall::operation() const { return run_->st->op; }
const ast::Field& FieldCall::node() const { return *run_->cf->node; }
Path FieldCall::path() const { return ToPath(run_->path); }

void FieldCall::Complete(const Resolved& value) {
  if (run_->state != FieldRun::State::kNone) return;
  run_->state = FieldRun::State::kCompleted;
  std::string& out = *run_->out;
  out.resize(run_->value_start);
  run_->null_written =
      CompleteValue(*run_->st, *run_->cf->field->type, value, run_->path, *run_->cf, out, nullptr);
}

void FieldCall::Fail(Error error) {
  run_->state = FieldRun::State::kFailed;
  RecordAt(*run_->st, std::move(error), run_->path);
}

void FieldCall::Fail(std::string message) { Fail(Error(std::move(message))); }

// ---- Executor -------------------------------------------------------------------------

Executor::Executor() : impl_(std::make_unique<Impl>()) {}
Executor::~Executor() = default;

std::expected<std::shared_ptr<const Executor>, std::string> Executor::Create(
    schema::SchemaPtr schema, std::span<const ObjectBinding> bindings,
    RootFieldObserver* observer) {
  static std::atomic<uint64_t> next_id{1};
  std::shared_ptr<Executor> ex(new Executor());
  ex->impl_->observer = observer;
  ex->impl_->id = next_id.fetch_add(1, std::memory_order_relaxed);
  ex->schema_ = std::move(schema);
  const schema::Schema& s = *ex->schema_;
  auto bind = [&](const ObjectBinding& b, bool builtin) -> std::string {
    const schema::NamedType* type = s.FindType(b.type);
    if (type == nullptr || type->kind() != schema::TypeKind::kObject) {
      if (builtin) return {};
      return "no object type \"" + std::string(b.type) + "\" in the schema";
    }
    std::vector<ResolveFn>& table = ex->impl_->tables[type];
    table.resize(type->fields().size());
    for (const FieldBinding& fb : b.fields) {
      const schema::Field* f = type->FindField(fb.field);
      if (f == nullptr) {
        if (builtin) continue;
        return "no field \"" + std::string(fb.field) + "\" on type \"" + std::string(b.type) + "\"";
      }
      table[static_cast<size_t>(f - type->fields().data())] = fb.resolve;
    }
    return {};
  };
  for (const ObjectBinding& b : IntrospectionBindings()) bind(b, true);
  for (const ObjectBinding& b : bindings) {
    std::string err = bind(b, false);
    if (!err.empty()) return std::unexpected(err);
  }
  if (const schema::NamedType* q = s.query_type()) {
    std::vector<ResolveFn>& table = ex->impl_->tables[q];
    table.resize(q->fields().size());
    for (size_t i = 0; i < q->fields().size(); ++i) {
      const schema::Field& f = q->fields()[i];
      if (!f.meta) continue;
      if (f.name == "__schema") table[i] = &ResolveSchemaField;
      if (f.name == "__type") table[i] = &ResolveTypeField;
    }
  }
  if (const schema::DirectiveDefinition* d = s.FindDirective("skip")) {
    ex->impl_->skip_if = d->FindArgument("if");
  }
  if (const schema::DirectiveDefinition* d = s.FindDirective("include")) {
    ex->impl_->include_if = d->FindArgument("if");
  }
  return std::shared_ptr<const Executor>(std::move(ex));
}

std::string Executor::Execute(const ExecutionInput& input) const {
  const OperationContext& op = *input.operation;
  Budget budget;
  ExecState st{*schema_,         *impl_,          op,     *input.response, input.user,
               input.root_value, input.scheduler, &budget};
  SetMarks(st.meter, 0, 0);
  const schema::NamedType* root = nullptr;
  if (op.operation != nullptr && op.operation->operation != ast::OperationType::kSubscription) {
    root = schema_->RootType(op.operation->operation);
  }
  if (root == nullptr) {
    input.response->AddError(Error("unsupported GraphQL operation"));
    return "null";
  }
  ExecutionAnnex::Root* entry = RootEntry(st);
  std::string data = ExecuteOperation(st, entry, *root, *op.operation);
  if (std::optional<std::string> over = BudgetError(st, data)) {
    LogLimit("graphql: operation stopped: " + *over);
    input.response->AddError(Error(std::move(*over)));
    return std::string(kNullText);
  }
  if (data != kNullText) RememberDataSize(entry, data.size());
  return data;
}

ResponseHandler Executor::Exec(std::shared_ptr<const OperationContext> operation, const void* user,
                               const void* root_value, Scheduler* scheduler) const {
  // Everything in one shared block, so that the handler's own state fits std::function's
  // inline storage and a run allocates once for it.
  struct State {
    // Spelt out: clang before 16 cannot make_shared an aggregate.
    State(const Executor* e, std::shared_ptr<const OperationContext> o, const void* u,
          const void* r, Scheduler* s)
        : executor(e), operation(std::move(o)), user(u), root_value(r), scheduler(s) {}
    const Executor* executor;
    std::shared_ptr<const OperationContext> operation;
    const void* user;
    const void* root_value;
    Scheduler* scheduler;
    std::atomic<bool> used{false};
  };
  auto state = std::make_shared<State>(this, std::move(operation), user, root_value, scheduler);
  return [state = std::move(state)]() -> std::optional<Response> {
    if (state->used.exchange(true)) return std::nullopt;
    const OperationContext& op = *state->operation;
    ResponseContext rc(op.error_presenter, op.recover, state->user);
    ExecutionInput input{&op, &rc, state->user, state->root_value, state->scheduler};
    Response response;
    response.data = state->executor->Execute(input);
    response.errors = rc.Errors();
    return response;
  };
}

}  // namespace graphql::execution
