-- queryCheckTimeAttendance of signed-in staff members with a year of history, in turn.
local c = dofile(os.getenv("BENCH_LUA") .. "/common.lua")
local q = 'query($s:String!,$c:String!,$t:String!){queryCheckTimeAttendance(M_StaffID:$s,M_CompanyID:$c,token:$t){status message jam_clock_in jam_clock_out is_absen_clock_in is_absen_clock_out}}'
function init(args)
  local reqs = {}
  for _, s in ipairs(c.staff()) do
    reqs[#reqs + 1] = c.request(string.format('{"query":"%s","variables":{"s":"%s","c":"%s","t":"%s"}}',
                                              q, s.id, s.company, s.token))
  end
  c.rotate(reqs)
end
c.check_answers()
