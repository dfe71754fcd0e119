#include "lib/graphql/execution/executor.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "lib/graphql/execution/input.h"
#include "lib/graphql/execution/introspection.h"

namespace graphql::execution {

namespace detail {

// One step of the path of the field being run, chained to its parent on the stack.
struct PathNode {
  const PathNode* parent = nullptr;
  std::string_view key;  // a response key, or empty for a list index
  int64_t index = -1;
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
struct CollectedField {
  std::string_view key;
  const ast::Field* node = nullptr;
  const schema::Field* field = nullptr;  // null for __typename
  ResolveFn resolve = nullptr;
  bool is_typename = false;
  bool is_meta = false;  // __schema, __type
  const ast::SelectionSet* first_sub = nullptr;
  std::vector<const ast::SelectionSet*> more_subs;
};
using FieldSet = std::vector<CollectedField>;

}  // namespace detail

using detail::CollectedField;
using detail::FieldSet;
using detail::PathNode;
using detail::ToPath;

struct Executor::Impl {
  // Resolvers of each object type, by the field's index in NamedType::fields().
  std::unordered_map<const schema::NamedType*, std::vector<ResolveFn>> tables;
};

namespace {

constexpr std::string_view kNullElement =
    "the requested element is null which the schema does not allow";

struct ExecState {
  const schema::Schema& schema;
  const Executor::Impl& impl;
  const OperationContext& op;
  ResponseContext& rc;
  const void* user;
  const void* root_value;
  Scheduler* scheduler;
};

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
  Arguments args;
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

bool IfArgument(const ExecState& st, const ast::Directive& d, bool fallback) {
  for (const ast::Argument& a : d.arguments) {
    if (a.name.value != "if") continue;
    if (const auto* b = ast::As<ast::BooleanValue>(a.value)) return b->value;
    if (const auto* v = ast::As<ast::Variable>(a.value)) {
      const json::Value* j = json::Find(st.op.variables, v->name.value);
      if (j != nullptr && j->is_bool()) return j->as_bool();
    }
    return fallback;
  }
  return fallback;
}

bool ShouldInclude(const ExecState& st, ast::List<ast::Directive> directives) {
  for (const ast::Directive& d : directives) {
    if (d.name.value == "skip" && IfArgument(st, d, false)) return false;
    if (d.name.value == "include" && !IfArgument(st, d, true)) return false;
  }
  return true;
}

bool FragmentApplies(const ExecState& st, const schema::NamedType& type,
                     const ast::NamedType* condition) {
  if (condition == nullptr || condition->name.value == type.name()) return true;
  const schema::NamedType* c = st.schema.FindType(condition->name.value);
  return c != nullptr && c->IsAbstract() && st.schema.IsPossibleType(*c, type);
}

class Collector {
 public:
  Collector(const ExecState& st, const schema::NamedType& type, FieldSet& out)
      : st_(st), type_(type), out_(out) {
    auto it = st.impl.tables.find(&type);
    table_ = it == st.impl.tables.end() ? nullptr : &it->second;
  }

  void Collect(const ast::SelectionSet& set) {
    for (const ast::Selection* sel : set.selections) {
      if (const auto* f = ast::As<ast::Field>(sel)) {
        if (ShouldInclude(st_, f->directives)) AddField(*f);
      } else if (const auto* spread = ast::As<ast::FragmentSpread>(sel)) {
        if (!ShouldInclude(st_, spread->directives)) continue;
        if (!Visit(spread->name.value)) continue;
        std::string_view name = spread->name.value;
        const ast::FragmentDefinition* frag = st_.op.document->FindFragment(name);
        if (frag == nullptr || !FragmentApplies(st_, type_, frag->type_condition)) continue;
        Collect(*frag->selection_set);
      } else if (const auto* inl = ast::As<ast::InlineFragment>(sel)) {
        if (!ShouldInclude(st_, inl->directives)) continue;
        if (!FragmentApplies(st_, type_, inl->type_condition)) continue;
        Collect(*inl->selection_set);
      }
    }
  }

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

  // Marks a fragment entered; false when it was already.
  bool Visit(std::string_view name) {
    if (visited_set_.empty()) {
      for (std::string_view v : visited_) {
        if (v == name) return false;
      }
      visited_.push_back(name);
      if (visited_.size() >= kIndexFrom) visited_set_.insert(visited_.begin(), visited_.end());
      return true;
    }
    return visited_set_.insert(name).second;
  }

  static constexpr size_t kIndexFrom = 16;

  const ExecState& st_;
  const schema::NamedType& type_;
  FieldSet& out_;
  const std::vector<ResolveFn>* table_ = nullptr;
  std::vector<std::string_view> visited_;
  std::unordered_set<std::string_view> visited_set_;
  std::unordered_map<std::string_view, size_t> index_;
};

void CollectSubfields(const ExecState& st, const schema::NamedType& type, const CollectedField& cf,
                      FieldSet& out) {
  Collector c(st, type, out);
  if (cf.first_sub != nullptr) c.Collect(*cf.first_sub);
  for (const ast::SelectionSet* s : cf.more_subs) c.Collect(*s);
}

// ---- Writing --------------------------------------------------------------------------

void WriteKey(std::string& out, std::string_view key) {
  // Response keys are GraphQL names: nothing to escape.
  out.push_back('"');
  out.append(key);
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
      out += v.bool_value() ? "true" : "false";
      return;
    case Resolved::Kind::kRawJson:
      out.append(v.str());
      return;
    case Resolved::Kind::kNull:
      out += "null";
      return;
    case Resolved::Kind::kObject:
    case Resolved::Kind::kList:
      break;
  }
  throw std::logic_error("a leaf field was resolved to an object or list");
}

// ---- Fields ---------------------------------------------------------------------------

void RecordAt(ExecState& st, GraphQLError error, const PathNode* path) {
  st.rc.AddError(std::move(error), ToPath(path));
}

void RecordUnlessErrorAt(ExecState& st, std::string_view message, const PathNode* path) {
  Path p = ToPath(path);
  if (!st.rc.HasErrorAt(p)) st.rc.AddError(GraphQLError(std::string(message)), p);
}

// Runs one field of `parent` and writes its value (not its key). Returns true when the
// value written is null.
bool ExecuteField(ExecState& st, const schema::NamedType& parent, const void* source,
                  const CollectedField& cf, const PathNode* parent_path, std::string& out,
                  bool root) {
  if (cf.is_typename) {
    json::WriteString(out, parent.name());
    return false;
  }
  PathNode node{parent_path, cf.key, -1};
  size_t start = out.size();
  FieldRun run{&st, &parent, source, &cf, &node, &out, {}, start};
  try {
    std::string message;
    std::string_view failed_argument;
    if (!CoerceArguments(st.op, *cf.field, *cf.node, run.args, message, failed_argument)) {
      Path p = ToPath(&node);
      p.emplace_back(std::string(failed_argument));
      st.rc.AddError(GraphQLError(std::move(message)), p);
      out += "null";
      return true;
    }
    FieldCall call(&run);
    auto resolve = [&]() {
      if (st.op.field_middleware) {
        st.op.field_middleware(call, [&]() { cf.resolve(call); });
      } else {
        cf.resolve(call);
      }
    };
    if (root && st.op.root_field_middleware) {
      st.op.root_field_middleware(call, resolve);
    } else {
      resolve();
    }
  } catch (const InternalFault&) {
    throw;
  } catch (...) {
    RecordAt(st, st.rc.Recover(std::current_exception()), &node);
    out.resize(start);
    out += "null";
    return true;
  }
  if (run.state == FieldRun::State::kCompleted) return run.null_written;
  // Failed, or no value at all.
  out.resize(start);
  out += "null";
  if (cf.field->type->IsNonNull()) RecordUnlessErrorAt(st, "must not be null", &node);
  return true;
}

// Writes an object of `type` with the collected fields, or null when a non-null field of
// it is null. Returns true when null was written.
bool CompleteObject(ExecState& st, const schema::NamedType& type, const void* object,
                    const PathNode* path, const CollectedField& cf, std::string& out,
                    const FieldSet* precollected) {
  FieldSet local;
  const FieldSet* fields = precollected;
  if (fields == nullptr) {
    CollectSubfields(st, type, cf, local);
    fields = &local;
  }
  size_t start = out.size();
  out.push_back('{');
  int invalid = 0;
  bool first = true;
  for (const CollectedField& f : *fields) {
    if (!first) out.push_back(',');
    first = false;
    WriteKey(out, f.key);
    bool is_null = ExecuteField(st, type, object, f, path, out, false);
    if (is_null && f.field != nullptr && f.field->type->IsNonNull()) ++invalid;
  }
  out.push_back('}');
  if (invalid > 0) {
    out.resize(start);
    out += "null";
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
  bool null_element = false;

  void operator()() {
    PathNode node{path, {}, static_cast<int64_t>(index)};
    size_t start = out->size();
    try {
      Resolved e = list->list_access()->element(list->ptr(), index);
      bool is_null = CompleteValue(*st, *element_type, e, &node, *cf, *out, precollected);
      null_element = is_null && element_type->IsNonNull();
    } catch (const InternalFault&) {
      throw;
    } catch (...) {
      RecordAt(*st, st->rc.Recover(std::current_exception()), &node);
      failed->store(true, std::memory_order_relaxed);
      out->resize(start);
      out->append("null");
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
    CollectSubfields(st, named, cf, shared);
    precollected = &shared;
  }
  std::atomic<bool> failed{false};
  bool null_element = false;
  if (n == 1 || st.scheduler == nullptr) {
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out.push_back(',');
      ListJob job{&st, &element_type, &value, path, &cf, precollected, &failed, i, &out};
      job();
      null_element = null_element || job.null_element;
    }
  } else {
    std::vector<std::string> buffers(n);
    std::vector<ListJob> jobs;
    jobs.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      jobs.push_back(
          ListJob{&st, &element_type, &value, path, &cf, precollected, &failed, i, &buffers[i]});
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
    out += "[]";
    return false;
  }
  if (null_element) {
    out.resize(start);
    out += "null";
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
        out += "[]";
        return false;
      }
      RecordUnlessErrorAt(st, kNullElement, path);
      out += "null";
      return true;
    }
    return CompleteValue(st, inner, value, path, cf, out, precollected);
  }
  if (value.kind() == Resolved::Kind::kNull) {
    out += "null";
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
                            runtime == &named ? precollected : nullptr);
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
    bool is_null = ExecuteField(*st, *root, st->root_value, *cf, nullptr, *out, true);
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
    WriteKey(out, fields[i].key);
    out += values[i];
  }
  out.push_back('}');
  return out;
}

std::string ExecuteQuery(ExecState& st, const schema::NamedType& root,
                         const ast::SelectionSet& selection) {
  FieldSet fields;
  Collector(st, root, fields).Collect(selection);
  std::vector<std::string> values(fields.size());
  std::atomic<int> invalid{0};
  std::vector<RootJob> delayed;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CollectedField& f = fields[i];
    if (f.is_typename || f.is_meta) {
      // Served from the schema at once; a null here never nulls the root.
      ExecuteField(st, root, st.root_value, f, nullptr, values[i], true);
    } else {
      delayed.push_back(RootJob{&st, &root, &f, &values[i], &invalid});
    }
  }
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
  if (invalid.load() > 0) return "null";
  return JoinRoot(fields, values);
}

std::string ExecuteMutation(ExecState& st, const schema::NamedType& root,
                            const ast::SelectionSet& selection) {
  FieldSet fields;
  Collector(st, root, fields).Collect(selection);
  std::string out = "{";
  int invalid = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    const CollectedField& f = fields[i];
    if (i > 0) out.push_back(',');
    WriteKey(out, f.key);
    bool is_null = ExecuteField(st, root, st.root_value, f, nullptr, out, true);
    if (is_null && f.field != nullptr && f.field->type->IsNonNull()) ++invalid;
  }
  out.push_back('}');
  if (invalid > 0) return "null";
  return out;
}

}  // namespace

// ---- FieldCall ------------------------------------------------------------------------

const void* FieldCall::source() const { return run_->source; }
const void* FieldCall::user() const { return run_->st->user; }
const Arguments& FieldCall::args() const { return run_->args; }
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

void FieldCall::Fail(GraphQLError error) {
  run_->state = FieldRun::State::kFailed;
  RecordAt(*run_->st, std::move(error), run_->path);
}

void FieldCall::Fail(std::string message) { Fail(GraphQLError(std::move(message))); }

// ---- Executor -------------------------------------------------------------------------

Executor::Executor() : impl_(std::make_unique<Impl>()) {}
Executor::~Executor() = default;

std::expected<std::shared_ptr<const Executor>, std::string> Executor::Create(
    schema::SchemaPtr schema, std::span<const ObjectBinding> bindings) {
  std::shared_ptr<Executor> ex(new Executor());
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
  return std::shared_ptr<const Executor>(std::move(ex));
}

std::string Executor::Execute(const ExecutionInput& input) const {
  const OperationContext& op = *input.operation;
  ExecState st{*schema_,         *impl_,         op, *input.response, input.user,
               input.root_value, input.scheduler};
  const schema::NamedType* root = nullptr;
  if (op.operation != nullptr && op.operation->operation != ast::OperationType::kSubscription) {
    root = schema_->RootType(op.operation->operation);
  }
  if (root == nullptr) {
    input.response->AddError(GraphQLError("unsupported GraphQL operation"));
    return "null";
  }
  if (op.operation->operation == ast::OperationType::kMutation) {
    return ExecuteMutation(st, *root, *op.operation->selection_set);
  }
  return ExecuteQuery(st, *root, *op.operation->selection_set);
}

ResponseHandler Executor::Exec(std::shared_ptr<const OperationContext> operation, const void* user,
                               const void* root_value, Scheduler* scheduler) const {
  auto used = std::make_shared<std::atomic<bool>>(false);
  return [this, operation = std::move(operation), user, root_value, scheduler,
          used]() -> std::optional<Response> {
    if (used->exchange(true)) return std::nullopt;
    ResponseContext rc(operation->error_presenter, operation->recover, user);
    ExecutionInput input{operation.get(), &rc, user, root_value, scheduler};
    Response response;
    response.data = Execute(input);
    response.errors = rc.Errors();
    return response;
  };
}

}  // namespace graphql::execution
