-- The full introspection query that GraphQL IDEs send on start (type, field, argument
-- and directive details, four levels of ofType).
local c = dofile(os.getenv("BENCH_LUA") .. "/common.lua")
local query = [[query IntrospectionQuery { __schema { queryType { name } mutationType { name } subscriptionType { name } types { ...FullType } directives { name description locations args { ...InputValue } } } } fragment FullType on __Type { kind name description fields(includeDeprecated: true) { name description args { ...InputValue } type { ...TypeRef } isDeprecated deprecationReason } inputFields { ...InputValue } interfaces { ...TypeRef } enumValues(includeDeprecated: true) { name description isDeprecated deprecationReason } possibleTypes { ...TypeRef } } fragment InputValue on __InputValue { name description type { ...TypeRef } defaultValue } fragment TypeRef on __Type { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name ofType { kind name } } } } } } } }]]
wrk.method = "POST"
wrk.path = os.getenv("BENCH_PATH") or "/query"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"operationName":"IntrospectionQuery","query":"' .. query .. '"}'
if os.getenv("BENCH_CHECK") ~= "0" then c.check_answers() end
