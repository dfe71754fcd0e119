-- Shared by the scenario scripts: JSON POST requests to /query, a rotating set of staff
-- members, GraphQL errors counted next to wrk's own, and a one-line machine-readable
-- summary. Environment (set by bench/run):
--   BENCH_STAFF   staff file: id, company, token, e-mail, sign-in id (tab-separated)
--   BENCH_FROM    first staff number to use (1-based), BENCH_COUNT how many
--   BENCH_PATH    request path (default /query)
local M = {}

function M.staff()
  local from = tonumber(os.getenv("BENCH_FROM") or "1")
  local count = tonumber(os.getenv("BENCH_COUNT") or "1000")
  local list, n = {}, 0
  for line in io.lines(os.getenv("BENCH_STAFF")) do
    n = n + 1
    if n >= from and n < from + count then
      local id, company, token, email, google = line:match("([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)\t([^\t]*)")
      list[#list + 1] = {id = id, company = company, token = token, email = email, google = google}
    end
  end
  return list
end

function M.request(body)
  return wrk.format("POST", os.getenv("BENCH_PATH") or "/query",
                    {["Content-Type"] = "application/json"}, body)
end

-- Requests built once per thread; request() hands them out in turn, each thread starting
-- at a different place.
function M.rotate(requests)
  local i = 0
  request = function()
    i = i + 1
    if i > #requests then i = 1 end
    return requests[i]
  end
end

-- Counts answers that are not a clean GraphQL success: a status other than 200 is
-- counted by wrk itself, a 200 carrying "errors" here.
function M.check_answers()
  gql_errors = 0
  response = function(status, headers, body)
    if status == 200 and body:find('"errors"', 1, true) then gql_errors = gql_errors + 1 end
  end
end

local threads = {}
function setup(thread)
  thread:set("thread_index", #threads)
  table.insert(threads, thread)
end

function done(summary, latency, requests)
  local gql = 0
  for _, t in ipairs(threads) do gql = gql + (t:get("gql_errors") or 0) end
  local e = summary.errors
  local errors = e.connect + e.read + e.write + e.status + e.timeout + gql
  io.write(string.format(
    "RESULT requests=%d seconds=%.3f rps=%.1f p50_us=%d p99_us=%d p999_us=%d errors=%d\n",
    summary.requests, summary.duration / 1e6, summary.requests / (summary.duration / 1e6),
    latency:percentile(50), latency:percentile(99), latency:percentile(99.9), errors))
end

return M
