-- loginAttendance of staff members who are already signed in (no token update).
local c = dofile(os.getenv("BENCH_LUA") .. "/common.lua")
local q = 'mutation($e:String!,$g:String!){loginAttendance(email:$e,id_google_sign_in:$g){staff_id nip name email phone_number company_id company_name is_active is_login token id_google_sign_in created_at last_updated_at}}'
function init(args)
  local reqs = {}
  for _, s in ipairs(c.staff()) do
    reqs[#reqs + 1] = c.request(string.format('{"query":"%s","variables":{"e":"%s","g":"%s"}}',
                                              q, s.email, s.google))
  end
  c.rotate(reqs)
end
c.check_answers()
