-- queryCheckDistance for the companies of the staff members in turn, from a fixed point.
local c = dofile(os.getenv("BENCH_LUA") .. "/common.lua")
local q = 'query($s:String!,$c:String!,$lat:String!,$lon:String!){queryCheckDistance(M_StaffID:$s,M_CompanyID:$c,CurrentLatitude:$lat,CurrentLongitude:$lon){status message selfie max_distance current_distance unit}}'
function init(args)
  local reqs = {}
  for _, s in ipairs(c.staff()) do
    reqs[#reqs + 1] = c.request(string.format(
      '{"query":"%s","variables":{"s":"%s","c":"%s","lat":"-6.175392","lon":"106.828153"}}',
      q, s.id, s.company))
  end
  c.rotate(reqs)
end
c.check_answers()
