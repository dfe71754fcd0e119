// Staff sign-in and sign-out. The service record has the fields of the model Staff and
// is never read: callers make an empty one per call, and calls may run concurrently.
//
// Both operations are gated on nothing but the database: a staff member is chosen by
// e-mail and Google sign-in id. Login first checks that the configured `privatekey`
// file holds an "RSA PRIVATE KEY" PEM block and refuses everything with
// "INTERNAL_SERVER_ERROR" when it does not, so a server deployed without its key cannot
// hand out tokens.
#ifndef ATT_INTERNAL_STAFF_STAFF_H_
#define ATT_INTERNAL_STAFF_STAFF_H_

#include <ctime>
#include <string>

#include "graph/model/models_gen.h"
#include "pkg/errors/errors.h"

namespace att::staff {

struct Staff : model::Staff {
  // Signs the active staff member in: a staff member not yet signed in (flag exactly "N")
  // gets a new token stored with `idGoogleSignIn`; one already signed in keeps the stored
  // token. Returns the staff record joined with the active company, including the stored
  // token, or the database layer's error ("sql: no rows in result set" when no active
  // staff member of an active company has this e-mail and sign-in id).
  Result<model::Staff> LoginAttendance(const std::string& email,
                                       const std::string& idGoogleSignIn) const;

  // Signs a signed-in staff member out, clearing the stored token: "OK" / "Logout
  // Berhasil", the database layer's error when no such staff member (with a token)
  // exists, or "UPDATE_TOKEN_FAILED".
  Result<model::LogoutResponse> LogoutAttendance(const std::string& email,
                                                 const std::string& idGoogleSignIn) const;
};

// The clock the key check reads (seconds since the epoch) when it decides whether the key
// file has been unchanged long enough to be remembered as passed; nullptr restores the
// system clock. For tests; set it before the logins that should see it.
using KeyClock = std::time_t (*)();
void SetKeyClockForTesting(KeyClock now);

}  // namespace att::staff

#endif  // ATT_INTERNAL_STAFF_STAFF_H_
