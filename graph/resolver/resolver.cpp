#include "graph/resolver/resolver.h"

#include <stdexcept>

#include "internal/staff/staff.h"
#include "internal/transabsensi/transabsensi.h"
#include "pkg/database/database.h"

namespace att::resolver {
namespace {

using generated::ClockArgs;
using generated::Complete;
using generated::Lane;
using generated::RootField;
using graphql::execution::FieldCall;

using database::OneConnection;

// The rows of the quick services keep one database connection for the statements of their
// call (OneConnection); the clock rows do not, since a clock-in may store a photo between
// its statements.

// The staff directory has no service behind it yet.
[[noreturn]] void NotImplemented(const char* what) {
  throw std::runtime_error(std::string("not implemented: ") + what);
}

constexpr RootField kRootFields[] = {
    {"Query", "searchStaffByEmail",
     [](FieldCall&) { NotImplemented("SearchStaffByEmail - searchStaffByEmail"); }},
    {"Query", "staffGetByStaffId",
     [](FieldCall&) { NotImplemented("StaffGetByStaffID - staffGetByStaffId"); }},
    {"Query", "staffListBySearch",
     [](FieldCall&) { NotImplemented("StaffListBySearch - staffListBySearch"); }},
    {"Query", "queryCheckDistance",
     [](FieldCall& c) {
       const auto& a = c.args();
       OneConnection one;
       Complete(c, transabsensi::TransAbsensiCheckDistanceResponse{}.CheckDistance(
                       a.String(0), a.String(1), a.String(2), a.String(3)));
     }},
    {"Query", "queryCheckTimeAttendance",
     [](FieldCall& c) {
       const auto& a = c.args();
       OneConnection one;
       Complete(c, transabsensi::TransAbsensiCheckTimeAttendanceResponse{}.CheckTimeAttendance(
                       a.String(0), a.String(1), a.String(2)));
     }},
    {"Mutation", "loginAttendance",
     [](FieldCall& c) {
       OneConnection one;
       Complete(c, staff::Staff{}.LoginAttendance(c.args().String(0), c.args().String(1)));
     }},
    {"Mutation", "logoutAttendance",
     [](FieldCall& c) {
       OneConnection one;
       Complete(c, staff::Staff{}.LogoutAttendance(c.args().String(0), c.args().String(1)));
     }},
    {"Mutation", "mutationClockInAttendance",
     [](FieldCall& c) {
       Complete(c, transabsensi::TransAbsensiResponse{}.ClockInAbsensi(ClockArgs(c.args())));
     },
     Lane::kClock},
    {"Mutation", "mutationClockOutAttendance",
     [](FieldCall& c) {
       Complete(c, transabsensi::TransAbsensiResponse{}.ClockOutAbsensi(ClockArgs(c.args())));
     },
     Lane::kClock},
};

}  // namespace

std::span<const generated::RootField> RootFields() { return kRootFields; }

}  // namespace att::resolver
