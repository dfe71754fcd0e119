/*
 * Turns HTTP requests into GraphQL operations and writes their answers or errors as the response.
 * Classify can look at a request before Serve does: it decodes small GET and JSON POST requests,
 * picks where they run and leaves the result in req.attachment. Serve chooses a transport from the
 * Upgrade field, the method and the media type; GET and JSON POST take the attachment, or decode
 * for themselves if there is none, while a multipart form is assembled part by part. These three
 * meet in Execute, which sends a kept answer or builds and runs the operation. Exceptions thrown
 * along the way become a 422 reply in Serve.
 */
#include "graph/endpoint/endpoint.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <charconv>
#include <cstdlib>
#include <expected>
#include <stdexcept>

#include "lib/graphql/json/json.h"
#include "pkg/http/multipart.h"

namespace att::endpoint {
namespace {

namespace json = graphql::json;

// A value that does not parse gives an empty string. That equals none of the types compared
// against, so Serve answers such a POST with 400 and Classify sends it to the pool.
std::string MediaType(std::string_view content_type) {
  std::string type;
  std::vector<std::pair<std::string, std::string>> params;
  if (!http::ParseMediaType(content_type, &type, &params)) return {};
  return type;
}

// Status of a reply to errors found while building: 422 for the protocol kind.
int BuildErrorStatus(const std::vector<graphql::Error>& errors) {
  return HasProtocolError(errors) ? 422 : 200;
}

// A temporary file holding one upload; removed with the request.
class TempFile {
 public:
  // The destructor closes and unlinks, so a copy would close the same descriptor and remove the
  // same file twice; hence no copying.
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Uses TMPDIR when it is set and not empty, otherwise /tmp. mkstemp replaces the X characters
  // inside tmpl itself, so it needs a writable buffer. path_ is set only after success, which
  // keeps the destructor from unlinking a name that was never created.
  bool Create() {
    const char* dir = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/attendance-upload-XXXXXX";
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ < 0) return false;
    path_ = tmpl;
    return true;
  }
  // write may take fewer bytes than offered, so the loop goes on with what is left. Empty data
  // succeeds without a system call.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // fd_ is cleared before closing, whatever close returns, so the destructor does not close the
  // descriptor again. The file itself stays until the destructor unlinks it.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// What a variable holds once an upload was placed there: no upload type exists in the
// schema, so variable coercion refuses it like any other object. The temporary file's
// path stays out of it, since coercion errors show the value to the client.
json::Value UploadValue(const http::MultipartPart& part) {
  json::Object o;
  o.push_back({"filename", json::Value(part.filename)});
  o.push_back({"size", json::Value::NumberText(std::to_string(part.content.size()))});
  o.push_back({"contentType", json::Value(std::string(part.content_type()))});
  return json::Value(std::move(o));
}

// True only if the whole text is a decimal number that fits: "12" does, while "1a", "" and a
// number beyond int64 do not and are treated as member names. "-1" does parse, so the caller has
// to check the range.
bool ParseIndex(std::string_view s, int64_t* out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Places `upload` at `path` ("variables.a.0.b") inside the request's variables. The error
// is the message for the failures the client is told about; throws for paths that lead
// nowhere (caught by the endpoint's recovery).
std::expected<void, std::string> AddUpload(OperationRequest& op, const json::Value& upload,
                                           const std::string& key, const std::string& path) {
  constexpr std::string_view kPrefix = "variables.";
  if (path.compare(0, kPrefix.size(), kPrefix) != 0) {
    return std::unexpected(fmt::format("invalid operations paths for key {}", key));
  }
  if (!op.variables) throw std::runtime_error("upload path into absent variables");
  // Splits the rest of the path at dots: "variables.a.0.b" gives "a", "0", "b". The loop below
  // then enters member a, enters element 0 and sets member b there.
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  rest.remove_prefix(kPrefix.size());
  while (true) {
    size_t dot = rest.find('.');
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  json::Value* ptr = nullptr;  // null: the variables object itself
  for (size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::string_view seg = parts[i];
    int64_t index;
    // A numeric segment is taken as a list index and nothing else, so it throws on an object, and
    // also as the first segment, where ptr is still null.
    if (ParseIndex(seg, &index)) {
      if (ptr == nullptr || !ptr->is_array()) throw std::runtime_error("upload path: not a list");
      json::Array& arr = ptr->as_array();
      if (index < 0 || static_cast<size_t>(index) >= arr.size()) {
        throw std::runtime_error("upload path: index out of range");
      }
      if (last) {
        arr[static_cast<size_t>(index)] = upload;
      } else {
        ptr = &arr[static_cast<size_t>(index)];
        // Only a segment before the last gets here. A null element has nothing to descend into,
        // and this is reported to the client instead of thrown. As the last segment, a null
        // element is simply replaced.
        if (ptr->is_null()) {
          return std::unexpected(
              fmt::format("path is missing \"variables.\" prefix, key: {}, path: {}", key, path));
        }
      }
    } else {
      json::Object* obj = nullptr;
      if (ptr == nullptr) {
        obj = &*op.variables;
      } else if (ptr->is_object()) {
        obj = &ptr->as_object();
      } else {
        throw std::runtime_error("upload path: not an object");
      }
      // The search does not stop at the first match, so with duplicate names the last member is
      // the one used.
      json::Value* member = nullptr;
      for (auto& m : *obj) {
        if (m.name == seg) member = &m.value;
      }
      if (last) {
        // The last segment may name a member that is not there yet, which is then added. A missing
        // or null member earlier in the path is an error, as no containers are created on the way.
        if (member != nullptr) {
          *member = upload;
        } else {
          obj->push_back({std::string(seg), upload});
        }
      } else {
        if (member == nullptr || member->is_null()) {
          return std::unexpected(
              fmt::format("path is missing \"variables.\" prefix, key: {}, path: {}", key, path));
        }
        // The pointer stays valid because the walk inserts nothing before its last segment, where
        // it ends.
        ptr = member;
      }
    }
  }
  return {};
}

}  // namespace

// Drops whatever the body already holds, so an error reported after a failure halfway through an
// answer does not end up behind partial output. Headers are left as they are.
void WriteResponse(http::Response& resp, int status, const gx::Response& response) {
  resp.status = status;
  resp.body.clear();
  gx::WriteResponse(resp.body, response);
}

void WriteError(http::Response& resp, int status, std::string message) {
  std::vector<graphql::Error> errors;
  errors.emplace_back(std::move(message));
  WriteResponse(resp, status, WrapErrors(std::move(errors)));
}

GraphQLEndpoint::GraphQLEndpoint(const OperationRunner* runner) : runner_(runner) {}

// The handler captures this, so the endpoint must outlive it and stay at the same address.
http::Handler GraphQLEndpoint::AsHandler() const {
  return [this](http::Request& req, http::Response& resp) { Serve(req, resp); };
}

void GraphQLEndpoint::Serve(http::Request& req, http::Response& resp) const {
  try {
    // The WebSocket transport gets the first look at a request with an Upgrade field. If none is
    // set, or it returns false, the request goes on by its method like any other.
    if (!req.headers.Get("Upgrade").empty() && websocket_ && websocket_(req, resp)) return;
    const std::string& m = req.method;
    if (m == "OPTIONS" || m == "HEAD") return ServeOptions(req, resp);
    if (m == "GET") return ServeGet(req, resp);
    if (m == "POST") {
      std::string type = MediaType(req.headers.Get("Content-Type"));
      if (type == "application/json") return ServePost(req, resp);
      if (type == "multipart/form-data") return ServeMultipart(req, resp);
    }
    WriteError(resp, 400, "transport not supported");
  } catch (...) {
    graphql::Error e = recoverUnexpectedFailure(nullptr, std::current_exception());
    std::vector<graphql::Error> errors;
    errors.push_back(presentError(nullptr, std::move(e)));
    // An upgrade set before the exception must not take effect, since the reply is now a plain
    // error response.
    resp.upgrade = nullptr;
    WriteResponse(resp, 422, gx::ErrorResponse(std::move(errors)));
  }
}

// A request turned away before decoding leaves the attachment unset, and Serve decodes it later.
// Once decoded, the attachment stays whatever placement is returned, so the work is not repeated.
http::Placement GraphQLEndpoint::Classify(http::Request& req,
                                          std::span<const std::string_view> lane_fields) const {
  if (!req.headers.Get("Upgrade").empty()) return http::Placement::kPool;
  bool meta = false;  // the request may select meta fields: is its answer kept?
  bool lane = false;  // the request may select a lane field: is it a mutation selecting one?
  if (req.method == "POST") {
    if (req.body.size() > kMaxLookaheadBody) return http::Placement::kPool;
    // A meta field's name starts with "__": a body without that text and without any lane
    // field's name (most requests) is turned away undecoded. One that spells a name with
    // JSON escapes just goes to the pool.
    meta = req.body.find("__") != std::string::npos;
    lane = std::any_of(lane_fields.begin(), lane_fields.end(), [&](std::string_view name) {
      return req.body.find(name) != std::string::npos;
    });
    if (!meta && !lane) return http::Placement::kPool;
    if (MediaType(req.headers.Get("Content-Type")) != "application/json") {
      return http::Placement::kPool;
    }
    req.attachment = DecodeBodyRequest(req.body);
  } else if (req.method == "GET") {
    if (req.raw_query.size() > kMaxLookaheadBody) return http::Placement::kPool;
    // The query string is still percent-encoded here and could spell "__" as "%5F%5F", so no text
    // search is done and each GET within the size limit is decoded. lane stays false: a GET is not
    // placed in the lane.
    meta = true;
    req.attachment = DecodeQueryRequest(req.raw_query);
  } else {
    return http::Placement::kPool;
  }
  DecodedRequest& decoded = *std::any_cast<DecodedRequest>(&req.attachment);
  // The variables do not count: an operation answered from memory declares none, and one
  // that fails to decode gets its error from Serve wherever it runs.
  if (decoded.failure == DecodedRequest::Failure::kBody ||
      decoded.failure == DecodedRequest::Failure::kQueryString || decoded.extensions_given ||
      (decoded.op.extensions && !decoded.op.extensions->empty())) {
    return http::Placement::kPool;
  }
  const OperationRequest& op = decoded.op;
  if (meta) {
    // Execute sends a kept answer before it reaches its own check for GET, so the limit to queries
    // has to be asked for here.
    decoded.kept_answer = runner_->KeptAnswer(op.query, op.operation_name,
                                              /*queries_only=*/req.method == "GET");
    if (decoded.kept_answer) return http::Placement::kInline;
  }
  if (lane && runner_->MutationSelects(op.query, op.operation_name, lane_fields)) {
    return http::Placement::kLane;
  }
  return http::Placement::kPool;
}

bool GraphQLEndpoint::RefusesFromHead(const http::Request& req) const {
  // The same choices as Serve: any Upgrade field goes to the WebSocket transport first.
  if (req.method != "POST" || !req.headers.Get("Upgrade").empty()) return false;
  // The same strict comparison as in ServeMultipart: a length of exactly kMaxUploadBytes is still
  // accepted. The two must change together.
  if (req.content_length <= kMaxUploadBytes) return false;
  return MediaType(req.headers.Get("Content-Type")) == "multipart/form-data";
}

void GraphQLEndpoint::ServeOptions(http::Request& req, http::Response& resp) const {
  resp.body.clear();
  if (req.method == "OPTIONS") {
    resp.headers.Set("Allow", "OPTIONS, GET, POST");
    resp.status = 200;
  } else {
    resp.status = 405;
  }
}

void GraphQLEndpoint::ServeGet(http::Request& req, http::Response& resp) const {
  DecodedRequest local;
  DecodedRequest* decoded = std::any_cast<DecodedRequest>(&req.attachment);
  if (decoded == nullptr) {
    local = DecodeQueryRequest(req.raw_query);
    decoded = &local;
  }
  using Failure = DecodedRequest::Failure;
  // This reply leaves before Content-Type is set; the ones below carry application/json.
  if (decoded->failure == Failure::kQueryString) return WriteError(resp, 400, decoded->error);
  resp.headers.Set("Content-Type", "application/json");
  if (decoded->failure == Failure::kVariables) {
    return WriteError(resp, 400, "variables could not be decoded");
  }
  if (decoded->failure == Failure::kExtensions) {
    return WriteError(resp, 400, "extensions could not be decoded");
  }
  Execute(decoded->op, decoded->kept_answer, req, resp, /*queries_only=*/true);
}

void GraphQLEndpoint::ServePost(http::Request& req, http::Response& resp) const {
  resp.headers.Set("Content-Type", "application/json");
  DecodedRequest local;
  DecodedRequest* decoded = std::any_cast<DecodedRequest>(&req.attachment);
  if (decoded == nullptr) {
    local = DecodeBodyRequest(req.body);
    decoded = &local;
  }
  // Any decoding failure, variables and extensions included, gets this one message. It quotes
  // req.body, so it has to come before the body is released below.
  if (decoded->failure != DecodedRequest::Failure::kNone) {
    return WriteError(resp, 400,
                      fmt::format("json request body could not be decoded: {} body:{}",
                                  decoded->error, req.body));
  }
  // The decoded request holds everything now: a selfie's body is not kept twice while the
  // operation runs.
  std::string().swap(req.body);
  Execute(decoded->op, decoded->kept_answer, req, resp);
}

void GraphQLEndpoint::Execute(OperationRequest& op, const std::shared_ptr<const std::string>& kept,
                              http::Request& req, http::Response& resp, bool queries_only) const {
  if (kept) {
    resp.status = 200;
    return runner_->AnswerKept(*kept, &resp.body);
  }
  // op only borrows the headers from req, so it must not be used after the request is gone.
  op.headers = &req.headers;
  op.read_start = req.read_start;
  op.read_end = req.read_end;
  BuiltOperation built = runner_->Build(op);
  if (!built.ok()) {
    int status = BuildErrorStatus(built.errors);
    return WriteResponse(resp, status, WrapErrors(std::move(built.errors)));
  }
  // The operation's type is known only once it is built, so a mutation sent by GET is built but
  // refused here before it runs.
  if (queries_only &&
      built.operation->operation->operation != graphql::ast::OperationType::kQuery) {
    return WriteError(resp, 406, "GET requests only allow query operations");
  }
  resp.status = 200;
  runner_->Answer(built, req.context, &resp.body);
}

void GraphQLEndpoint::ServeMultipart(http::Request& req, http::Response& resp) const {
  resp.headers.Set("Content-Type", "application/json");
  if (req.content_length > kMaxUploadBytes) {
    return WriteError(resp, 422, "failed to parse multipart form, request body too large");
  }
  std::string_view body(req.body);
  // Reached with a longer body only if content_length did not already exceed the limit. The reader
  // then sees just the first kMaxUploadBytes bytes.
  if (body.size() > static_cast<size_t>(kMaxUploadBytes)) body = body.substr(0, kMaxUploadBytes);

  // The parts' contents are views into req.body, so unlike in ServePost the body has to stay until
  // the last part is handled.
  auto reader = http::MultipartReader::Open(req.headers.Get("Content-Type"), body);
  if (!reader.value) return WriteError(resp, 422, "failed to parse multipart form");

  OperationRequest op;
  {
    auto part = reader.value->NextPart();
    // A missing value means either a read error or the end of the form; both get the same reply.
    if (!part.value || part.value->name != "operations") {
      return WriteError(resp, 422, "first part must be operations");
    }
    auto decoded = DecodeOperationRequestBody(part.value->content);
    if (!decoded) return WriteError(resp, 422, "operations form field could not be decoded");
    op = std::move(*decoded);
  }

  // Part name -> paths, in the map's order.
  std::vector<std::pair<std::string, std::vector<std::string>>> uploads_map;
  {
    auto part = reader.value->NextPart();
    if (!part.value || part.value->name != "map") {
      return WriteError(resp, 422, "second part must be map");
    }
    json::ReadResult r = json::Read(part.value->content, json::ReadMode::kStream);
    // A null map counts as an empty one, and a null entry as an empty path list. A file part that
    // arrives for either is refused below.
    bool ok = r.ok() && (r.value.is_object() || r.value.is_null());
    if (ok && r.value.is_object()) {
      for (const auto& m : r.value.as_object()) {
        std::vector<std::string> paths;
        if (m.value.is_array()) {
          for (const auto& p : m.value.as_array()) {
            if (!p.is_string()) {
              ok = false;
              break;
            }
            paths.push_back(p.as_string());
          }
        } else if (!m.value.is_null()) {
          ok = false;
        }
        if (!ok) break;
        auto it = std::find_if(uploads_map.begin(), uploads_map.end(),
                               [&](const auto& e) { return e.first == m.name; });
        // For a repeated key the later paths replace the earlier ones but keep the first one's
        // place: {"0":["variables.a"],"0":["variables.b"]} leaves only variables.b for key 0.
        if (it != uploads_map.end()) {
          it->second = std::move(paths);
        } else {
          uploads_map.emplace_back(m.name, std::move(paths));
        }
      }
    }
    if (!ok) return WriteError(resp, 422, "map form field could not be decoded");
  }

  std::vector<std::unique_ptr<TempFile>> temp_files;  // removed when the request ends
  // Decided once from the length of the whole request, not from the size of each part.
  bool in_memory = req.content_length < kMaxMemoryUploadBytes;
  while (true) {
    auto part = reader.value->NextPart();
    if (part.error) return WriteError(resp, 422, "failed to parse part");
    if (!part.value) break;
    const std::string& key = part.value->name;
    auto it = std::find_if(uploads_map.begin(), uploads_map.end(),
                           [&](const auto& e) { return e.first == key; });
    if (it == uploads_map.end() || it->second.empty()) {
      return WriteError(resp, 422,
                        fmt::format("invalid empty operations paths list for key {}", key));
    }
    // Taking the entry out makes a second part with the same name fail the check above, and leaves
    // in the map just the keys no part has arrived for. The paths are moved out first because
    // erase invalidates the iterator; key belongs to the part and stays valid.
    std::vector<std::string> paths = std::move(it->second);
    uploads_map.erase(it);

    if (!in_memory) {
      // Until it joins temp_files the file belongs to this block, so each early return below
      // closes and removes it.
      auto file = std::make_unique<TempFile>();
      if (!file->Create()) {
        return WriteError(resp, 422, fmt::format("failed to create temp file for key {}", key));
      }
      if (!file->Write(part.value->content)) {
        return WriteError(resp, 422, fmt::format("failed to copy to temp file for key {}", key));
      }
      if (!file->Close()) {
        return WriteError(resp, 422, fmt::format("failed to close temp file for key {}", key));
      }
      temp_files.push_back(std::move(file));
    }
    json::Value upload = UploadValue(*part.value);
    // One part can fill several variables: each path gets its own copy of the same value.
    for (const auto& path : paths) {
      if (auto added = AddUpload(op, upload, key, path); !added) {
        return WriteError(resp, 422, std::move(added.error()));
      }
    }
  }
  // Entries still here had no file part. The loop returns on its first pass, so only the first
  // such key in map order is reported.
  for (const auto& [key, paths] : uploads_map) {
    return WriteError(resp, 422, fmt::format("failed to get key {} from form", key));
  }
  Execute(op, nullptr, req, resp);
}

}  // namespace att::endpoint
