/*
 * Writes a Response as compact JSON by appending to a string the caller owns. WriteResponse puts
 * the errors first, each through WriteError and WritePath, then the data and the extensions. The
 * data is already JSON text and is spliced in unchanged, so whoever fills it must supply valid
 * JSON.
 */
#include "lib/graphql/execution/response.h"

#include <charconv>

namespace graphql::execution {

namespace {

void AppendUint(std::string& out, uint64_t v) {
  // 24 bytes are enough for any 64-bit number: the longest, 18446744073709551615 and
  // -9223372036854775808, take 20 characters each. to_chars therefore cannot run out of room, and
  // its error code needs no check here or in AppendInt.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

Response ErrorResponse(std::vector<Error> errors) {
  Response r;
  r.errors = std::move(errors);
  return r;
}

void WritePath(std::string& out, const Path& path) {
  out.push_back('[');
  for (size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out.push_back(',');
    if (const auto* key = std::get_if<std::string>(&path[i])) {
      json::WriteString(out, *key);
    } else {
      AppendInt(out, std::get<int64_t>(path[i]));
    }
  }
  out.push_back(']');
}

void WriteError(std::string& out, const Error& error) {
  out += "{\"message\":";
  json::WriteString(out, error.message);
  if (!error.path.empty()) {
    out += ",\"path\":";
    WritePath(out, error.path);
  }
  if (!error.locations.empty()) {
    out += ",\"locations\":[";
    for (size_t i = 0; i < error.locations.size(); ++i) {
      if (i > 0) out.push_back(',');
      const SourceLocation& l = error.locations[i];
      out.push_back('{');
      if (l.line != 0) {
        out += "\"line\":";
        AppendUint(out, l.line);
      }
      if (l.column != 0) {
        // The comma depends on the line having been written, so a location with only a column
        // gives {"column":4}.
        if (l.line != 0) out.push_back(',');
        out += "\"column\":";
        AppendUint(out, l.column);
      }
      out.push_back('}');
    }
    out.push_back(']');
  }
  if (!error.extensions.empty()) {
    out += ",\"extensions\":";
    json::Write(out, json::Value(error.extensions));
  }
  out.push_back('}');
}

void WriteResponse(std::string& out, const Response& response) {
  out.push_back('{');
  if (!response.errors.empty()) {
    out += "\"errors\":[";
    for (size_t i = 0; i < response.errors.size(); ++i) {
      if (i > 0) out.push_back(',');
      WriteError(out, response.errors[i]);
    }
    // The comma can be written at once because "data" follows in every response.
    out += "],";
  }
  out += "\"data\":";
  out += response.data.empty() ? std::string_view("null") : std::string_view(response.data);
  if (!response.extensions.empty()) {
    out += ",\"extensions\":";
    json::Write(out, json::Value(response.extensions));
  }
  out.push_back('}');
}

std::string ResponseJson(const Response& response) {
  std::string out;
  WriteResponse(out, response);
  return out;
}

}  // namespace graphql::execution
