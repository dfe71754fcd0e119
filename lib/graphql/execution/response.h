// The response document of an operation and its JSON form:
//   {"errors":[...],"data":...,"extensions":{...}}
// "errors" only when there are some, "data" always, "extensions" only when non-empty.
// Members of an error: "message", then "path", "locations" and "extensions", each only when
// non-empty; a location's "line"/"column" are left out when 0.
#ifndef GRAPHQL_EXECUTION_RESPONSE_H_
#define GRAPHQL_EXECUTION_RESPONSE_H_

#include <string>
#include <vector>

#include "lib/graphql/execution/errors.h"
#include "lib/graphql/json/json.h"

namespace graphql::execution {

struct Response {
  std::vector<Error> errors;
  // The JSON text of "data"; empty is written as null.
  std::string data;
  json::Object extensions;
};

// A response without data that carries `errors` (for failures before execution).
Response ErrorResponse(std::vector<Error> errors);

void WriteResponse(std::string& out, const Response& response);
std::string ResponseJson(const Response& response);

void WriteError(std::string& out, const Error& error);
void WritePath(std::string& out, const Path& path);

}  // namespace graphql::execution

#endif  // GRAPHQL_EXECUTION_RESPONSE_H_
