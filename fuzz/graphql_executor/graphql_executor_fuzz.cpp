// libFuzzer target: one input is a whole GraphQL request, run the way the endpoint runs it
// against the service's real schema and field tables (graph/generated) with resolvers
// that answer from a script: parse, validation (the budgets included), operation
// selection, variable coercion and execution, introspection included.
//
// The input is split at NUL bytes: the document, the variables (JSON), the operation
// name, and the script. Each resolver call takes the script's next byte (round and round;
// none: every call returns a record) to choose a full record, one with its optional
// members absent, an error, a throw, or nothing; a list's length comes from the byte as
// well. The script's first byte also chooses whether concurrent parts go to a scheduler
// (one that never runs them, so the waiting group runs them itself, deterministically) and
// whether introspection is on.
//
// Everything runs on a thread with the stack of a work-pool worker (the default thread
// stack, 8 MiB), so that deep recursion fails here as it would in the service. Beyond "no
// crash, no sanitizer report" it checks what the engine promises: a validated operation is
// within the budgets once its fragments are expanded, "data" is JSON (null or an object)
// of at most kMaxDataBytes with at most kMaxCompletedFields field values, and is null when
// a runtime budget was passed. With FUZZ_SHOW_RESPONSE set, each response's beginning
// goes to standard error.
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "graph/generated/executable_schema.h"
#include "lib/graphql/execution/executor.h"
#include "lib/graphql/execution/operation.h"
#include "lib/graphql/execution/response.h"
#include "lib/graphql/json/json.h"
#include "lib/graphql/language/limits.h"
#include "lib/graphql/language/parser.h"
#include "lib/graphql/validation/operation.h"
#include "lib/graphql/validation/validate.h"
#include "pkg/context/context.h"
#include "tests/support/json_fields.h"

namespace {

namespace gx = graphql::execution;
namespace json = graphql::json;
using att::ContextPtr;
using att::Result;
using att::e2e::FieldValues;
namespace model = att::model;

constexpr size_t kWorkerStack = size_t{8} << 20;

void Check(bool ok) {
  if (!ok) std::abort();
}

// ---- The script -------------------------------------------------------------------------

struct Script {
  std::string_view bytes;
  size_t next = 0;
  uint8_t Next() {
    if (bytes.empty()) return 0;
    uint8_t b = static_cast<uint8_t>(bytes[next % bytes.size()]);
    ++next;
    return b;
  }
};

Script* g_script = nullptr;  // the running input's (one input at a time, on one thread)

enum class Answer { kRecord, kSparse, kError, kThrow, kNothing };

Answer Choose(uint8_t b) { return static_cast<Answer>(b % 5); }

model::Staff MakeStaff(bool sparse, int i) {
  model::Staff s;
  s.StaffID = std::to_string(1000 + i);
  s.Nip = "nip\n\"" + std::to_string(i);
  s.Name = "Name \xe2\x82\xac";
  s.Email = "s@example.com";
  s.CompanyID = "12";
  s.IDGoogleSignIn = "g";
  if (!sparse) {
    s.PhoneNumber = "0812";
    s.CompanyName = "Company";
    s.IsActive = "Y";
    s.IsLogin = "N";
    s.Token = "eyJ.x.y";
    s.Expired = "2030-01-01";
    s.DisplayNameGoogleSignIn = "";
    s.CreatedAt = "2024-01-01 00:00:00";
    s.LastUpdatedAt = "2024-01-02 00:00:00";
  }
  return s;
}

// A record of type T from the script's next byte.
template <typename T>
Result<T> Scripted(const std::function<T(bool sparse)>& make) {
  switch (Choose(g_script->Next())) {
    case Answer::kRecord:
      return {make(false), std::nullopt};
    case Answer::kSparse:
      return {make(true), std::nullopt};
    case Answer::kError:
      return {std::nullopt, att::Error("scripted error")};
    case Answer::kThrow:
      throw std::runtime_error("scripted failure");
    case Answer::kNothing:
      break;
  }
  return {std::nullopt, std::nullopt};
}

Result<model::Staff> ScriptedStaff() {
  return Scripted<model::Staff>([](bool sparse) { return MakeStaff(sparse, 0); });
}

model::TransAbsensiResponse MakeResponse(bool sparse) {
  model::TransAbsensiResponse r;
  if (!sparse) {
    r.Status = "OK";
    r.Message = "done";
  }
  return r;
}

Result<std::vector<std::optional<model::Staff>>> ScriptedList() {
  const uint8_t b = g_script->Next();
  return Scripted<std::vector<std::optional<model::Staff>>>([b](bool sparse) {
    std::vector<std::optional<model::Staff>> list;
    for (int i = 0; i < (b >> 3) % 8; ++i) {
      // A missing element where the schema allows none: the list goes null.
      if (sparse && i == 1) {
        list.emplace_back();
      } else {
        list.push_back(MakeStaff(i % 2 == 1, i));
      }
    }
    return list;
  });
}

Result<model::TransAbsensiCheckDistanceResponse> ScriptedDistance() {
  return Scripted<model::TransAbsensiCheckDistanceResponse>([](bool sparse) {
    model::TransAbsensiCheckDistanceResponse r;
    r.Status = "OK";
    if (!sparse) {
      r.Message = "in range";
      r.Selfie = "1";
      r.MaxDistance = "100";
      r.CurrentDistance = "3.5";
      r.Unit = "m";
    }
    return r;
  });
}

Result<model::TransAbsensiCheckTimeAttendanceResponse> ScriptedTimes() {
  return Scripted<model::TransAbsensiCheckTimeAttendanceResponse>([](bool sparse) {
    model::TransAbsensiCheckTimeAttendanceResponse r;
    r.Status = "OK";
    if (!sparse) {
      r.JamClockIn = "08:00";
      r.IsAbsenClockIn = "TRUE";
      r.IsAbsenClockOut = "FALSE";
    }
    return r;
  });
}

Result<model::LogoutResponse> ScriptedLogout() {
  return Scripted<model::LogoutResponse>([](bool sparse) {
    model::LogoutResponse r;
    if (!sparse) r.Status = "OK";
    return r;
  });
}

// Every root field answers from the script.
template <auto Make>
void Answer(gx::FieldCall& c) {
  att::generated::Complete(c, Make());
}

Result<model::TransAbsensiResponse> ScriptedClock() {
  return Scripted<model::TransAbsensiResponse>(&MakeResponse);
}

constexpr att::generated::RootField kScriptedFields[] = {
    {"Query", "searchStaffByEmail", &Answer<&ScriptedStaff>},
    {"Query", "staffGetByStaffId", &Answer<&ScriptedStaff>},
    {"Query", "staffListBySearch", &Answer<&ScriptedList>},
    {"Query", "queryCheckDistance", &Answer<&ScriptedDistance>},
    {"Query", "queryCheckTimeAttendance", &Answer<&ScriptedTimes>},
    {"Mutation", "loginAttendance", &Answer<&ScriptedStaff>},
    {"Mutation", "logoutAttendance", &Answer<&ScriptedLogout>},
    {"Mutation", "mutationClockInAttendance", &Answer<&ScriptedClock>},
    {"Mutation", "mutationClockOutAttendance", &Answer<&ScriptedClock>},
};

// Takes every task and never runs it: the group that spawned it runs it while it waits.
class NeverRuns : public gx::Scheduler {
 public:
  void Submit(std::function<void()>) override {}
};

const att::generated::ExecutableSchema& Executable(bool with_scheduler) {
  static NeverRuns never;
  static const auto make = [](gx::Scheduler* s) {
    auto es = att::generated::ExecutableSchema::New({kScriptedFields, nullptr, s});
    Check(es.has_value());
    return std::move(*es);
  };
  static const std::unique_ptr<att::generated::ExecutableSchema> plain = make(nullptr);
  static const std::unique_ptr<att::generated::ExecutableSchema> scheduled = make(&never);
  // Budget reports must be one line of text each; they are dropped here.
  graphql::SetLimitLogger([](std::string_view line) {
    Check(!line.empty() && line.find('\n') == std::string_view::npos);
  });
  return with_scheduler ? *scheduled : *plain;
}

// ---- One request --------------------------------------------------------------------------

bool IsBudgetError(std::string_view message) {
  return message.starts_with("the response exceeds the limit of ");
}

void RunRequest(std::string_view input) {
  std::string_view parts[4];
  for (int i = 0; i < 3; ++i) {
    size_t nul = input.find('\0');
    parts[i] = input.substr(0, nul);
    input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  }
  parts[3] = input;
  Script script{parts[3]};
  g_script = &script;
  const uint8_t mode = script.Next();

  graphql::ParseOptions options;
  options.allow_empty_document = true;
  auto parsed = graphql::Parse(std::string(parts[0]), "fuzz", options);
  if (!parsed || (*parsed)->operations().empty()) return;
  const graphql::ast::Document& doc = **parsed;
  const att::generated::ExecutableSchema& es = Executable((mode & 1) != 0);
  auto errors = graphql::validation::Validate(es.Schema(), doc);
  for (const auto& e : errors) Check(!e.message.empty() && !e.rule.empty());
  if (!errors.empty()) return;
  // Validation passed, the budgets included.
  for (const graphql::ast::OperationDefinition* op : doc.operations()) {
    graphql::validation::OperationSize size = graphql::validation::MeasureOperation(doc, *op);
    Check(size.depth <= graphql::kMaxSelectionDepth);
    Check(size.fields <= graphql::kMaxSelectedFields);
    Check(size.resolver_root_fields <= graphql::kMaxResolverRootFields);
  }
  auto selected = graphql::validation::GetOperation(doc, parts[2]);
  if (!selected) return;
  json::Object variables;
  if (!parts[1].empty()) {
    json::ReadResult read = json::Read(parts[1], json::ReadMode::kDocument);
    if (read.ok() && read.value.is_object()) variables = std::move(read.value.as_object());
  }
  auto coerced = gx::CoerceVariableValues(es.Schema(), doc, **selected, std::move(variables));
  if (!coerced) {
    Check(!coerced.error().message.empty());
    return;
  }
  auto op = std::make_shared<gx::OperationContext>();
  op->document = *parsed;
  op->operation = *selected;
  op->variables = std::move(*coerced);
  op->introspection = (mode & 2) == 0;
  op->recover = [](const void*, std::exception_ptr) {
    return graphql::Error("internal system error");
  };
  gx::ResponseHandler handler = es.Exec(op, att::Context::Background());
  std::optional<gx::Response> response = handler();
  Check(response.has_value());
  Check(!handler().has_value());

  const std::string& data = response->data;
  Check(data.size() <= graphql::kMaxDataBytes);
  json::ReadResult read = json::Read(data, json::ReadMode::kDocument);
  Check(read.ok() && (read.value.is_null() || read.value.is_object()));
  Check(FieldValues(read.value) <= graphql::kMaxCompletedFields);
  for (const graphql::Error& e : response->errors) {
    Check(!e.message.empty());
    if (IsBudgetError(e.message)) Check(read.value.is_null() && e.path.empty());
  }
  std::string text;
  gx::WriteResponse(text, *response);
  Check(json::Read(text, json::ReadMode::kDocument).ok());
  // For looking at what a seed or finding does.
  if (std::getenv("FUZZ_SHOW_RESPONSE") != nullptr) {
    std::fprintf(stderr, "%zu bytes: %.300s\n", text.size(), text.c_str());
  }
}

// ---- The worker thread ------------------------------------------------------------------

// One thread with a worker's stack runs every input in turn.
class Worker {
 public:
  Worker() {
    pthread_attr_t attr;
    Check(pthread_attr_init(&attr) == 0);
    Check(pthread_attr_setstacksize(&attr, kWorkerStack) == 0);
    Check(pthread_create(&thread_, &attr, &Worker::Main, this) == 0);
    pthread_attr_destroy(&attr);
  }

  void Run(std::string_view input) {
    std::unique_lock<std::mutex> lock(mu_);
    input_ = input;
    pending_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !pending_; });
  }

 private:
  static void* Main(void* self) {
    static_cast<Worker*>(self)->Loop();
    return nullptr;
  }
  void Loop() {
    for (;;) {
      std::string_view input;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return pending_; });
        input = input_;
      }
      RunRequest(input);
      std::lock_guard<std::mutex> lock(mu_);
      pending_ = false;
      cv_.notify_all();
    }
  }

  pthread_t thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view input_;
  bool pending_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Worker* worker = new Worker();  // never joined: it lives as long as the process
  worker->Run(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
