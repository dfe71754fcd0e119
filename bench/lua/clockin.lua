-- mutationClockInAttendance without a selfie (BENCH_SELFIE unset) or with the data URL in
-- the file BENCH_SELFIE, for the staff members in turn.
local c = dofile(os.getenv("BENCH_LUA") .. "/common.lua")
local q = 'mutation($s:String!,$c:String!,$t:String!,$p:String,$sf:String!){mutationClockInAttendance(T_TransactionM_StaffID:$s,T_TransactionM_CompanyID:$c,T_TransactionCurrentLatitude:"-6.175392",T_TransactionCurrentLongitude:"106.828153",T_TransactionCurrentDistance:"12",T_TransactionSelfiePhoto:$p,token:$t,isSelfie:$sf){status message}}'
function init(args)
  local photo, is_selfie = "", "FALSE"
  local file = os.getenv("BENCH_SELFIE")
  if file and file ~= "" then
    local f = assert(io.open(file, "rb"))
    photo = f:read("*a")
    f:close()
    is_selfie = "TRUE"
  end
  local reqs = {}
  for _, s in ipairs(c.staff()) do
    reqs[#reqs + 1] = c.request(string.format(
      '{"query":"%s","variables":{"s":"%s","c":"%s","t":"%s","p":"%s","sf":"%s"}}',
      q:gsub('"', '\\"'), s.id, s.company, s.token, photo, is_selfie))
  end
  c.rotate(reqs)
end
c.check_answers()
