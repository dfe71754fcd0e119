// Model records: one plain record per object type of the schema, one member per field in
// schema order. A non-null field is a required string; a nullable one an optional string
// (absent is null in a response). The executor reads them by the schema's field tables,
// so member names never reach a client.
#ifndef ATT_GRAPH_MODEL_MODELS_GEN_H_
#define ATT_GRAPH_MODEL_MODELS_GEN_H_

#include <optional>
#include <string>

namespace att::model {

using OptString = std::optional<std::string>;

struct Staff {
  std::string StaffID;                // staff_id: ID!
  std::string Nip;                    // nip: String!
  std::string Name;                   // name: String!
  std::string Email;                  // email: String!
  OptString PhoneNumber;              // phone_number
  std::string CompanyID;              // company_id: ID!
  OptString CompanyName;              // company_name
  OptString IsActive;                 // is_active
  OptString IsLogin;                  // is_login
  OptString Token;                    // token
  OptString Expired;                  // expired
  std::string IDGoogleSignIn;         // id_google_sign_in: String!
  OptString DisplayNameGoogleSignIn;  // display_name_google_sign_in
  OptString CreatedAt;                // created_at
  OptString LastUpdatedAt;            // last_updated_at
};

struct LogoutResponse {
  OptString Status;   // status
  OptString Message;  // message
};

struct TransAbsensiResponse {
  OptString Status;   // status
  OptString Message;  // message
};

struct TransAbsensiCheckDistanceResponse {
  OptString Status;           // status
  OptString Message;          // message
  OptString Selfie;           // selfie
  OptString MaxDistance;      // max_distance
  OptString CurrentDistance;  // current_distance
  OptString Unit;             // unit
};

struct TransAbsensiCheckTimeAttendanceResponse {
  OptString Status;           // status
  OptString Message;          // message
  OptString JamClockIn;       // jam_clock_in
  OptString JamClockOut;      // jam_clock_out
  OptString IsAbsenClockIn;   // is_absen_clock_in
  OptString IsAbsenClockOut;  // is_absen_clock_out
};

}  // namespace att::model

#endif  // ATT_GRAPH_MODEL_MODELS_GEN_H_
