-- { __typename } as a plain JSON POST: the transport's cost, nothing else.
local c = dofile(os.getenv("BENCH_LUA") .. "/common.lua")
wrk.method = "POST"
wrk.path = os.getenv("BENCH_PATH") or "/query"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"query":"{ __typename }"}'
