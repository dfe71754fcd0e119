// A second schema for the engine's tests, shaped like a small office-attendance service:
// only object types, String and ID arguments (many of them required), list results, and
// root types that exist only through `extend type` (a document that defines no Query or
// Mutation of its own). Rules meet it in the form that real services write, where the
// wide argument lists and the root-field budgets matter.
#ifndef GRAPHQL_VALIDATION_OFFICE_SCHEMA_H_
#define GRAPHQL_VALIDATION_OFFICE_SCHEMA_H_

#include <string_view>

namespace graphql::validation::testing {

inline constexpr std::string_view kOfficeSchemaSdl = R"(type Staff {
  staff_id: ID!
  nip: String!
  name: String!
  email: String!
  phone_number: String
  company_id: ID!
  company_name: String
  is_active: String
  is_login: String
  token: String
  expired: String
  id_google_sign_in: String!
  display_name_google_sign_in: String
  created_at: String
  last_updated_at: String
}

type TokenResponse {
  token: String
  message: String
}

type LogoutResponse {
  status: String
  message: String
}

extend type Query {
  searchStaffByEmail(email: String!): Staff!
  staffGetByStaffId(staff_id: ID!): Staff!
  staffListBySearch(search: String, page: Int, maxPerPage: Int): [Staff!]!
}

extend type Mutation {
  loginAttendance(email: String!, id_google_sign_in: String!): Staff!
  logoutAttendance(email: String!, id_google_sign_in: String!): LogoutResponse!
}

type TransAbsensiResponse {
  status: String
  message: String
}

type TransAbsensiCheckDistanceResponse {
  status: String
  message: String
  selfie: String
  max_distance: String
  current_distance: String
  unit: String
}

type TransAbsensiCheckTimeAttendanceResponse {
  status: String
  message: String
  jam_clock_in: String
  jam_clock_out: String
  is_absen_clock_in: String
  is_absen_clock_out: String
}

extend type Query {
  queryCheckDistance(M_StaffID: String!, M_CompanyID: String!, CurrentLatitude: String!, CurrentLongitude: String!): TransAbsensiCheckDistanceResponse!
  queryCheckTimeAttendance(M_StaffID: String!, M_CompanyID: String!, token: String!): TransAbsensiCheckTimeAttendanceResponse!
}

extend type Mutation {
  mutationClockInAttendance(T_TransactionM_StaffID: String!, T_TransactionM_CompanyID: String!, T_TransactionCurrentLatitude: String!, T_TransactionCurrentLongitude: String!, T_TransactionCurrentDistance: String!, T_TransactionSelfiePhoto: String, token: String!, isSelfie: String!): TransAbsensiResponse!
  mutationClockOutAttendance(T_TransactionM_StaffID: String!, T_TransactionM_CompanyID: String!, T_TransactionCurrentLatitude: String!, T_TransactionCurrentLongitude: String!, T_TransactionCurrentDistance: String!, T_TransactionSelfiePhoto: String, token: String!, isSelfie: String!): TransAbsensiResponse!
}
)";

}  // namespace graphql::validation::testing

#endif  // GRAPHQL_VALIDATION_OFFICE_SCHEMA_H_
