#!/usr/bin/env bash
# Fills a database (already loaded with db/schema.sql) with a synthetic attendance data
# set, entirely inside the server (MariaDB's SEQUENCE engine), so that ten million rows
# take minutes rather than hours.
#
#   bench/data/generate.sh SOCKET DBNAME COMPANIES STAFF DAYS [SKIP_WEEKENDS]
#
# COMPANIES companies C0001..; STAFF staff members S00001.. spread evenly over them, all
# active and signed in with a stored token; DAYS days of history before today with one
# clock-in and one clock-out per staff member and day (weekdays only when SKIP_WEEKENDS
# is 1, the default); and one clock-in today at 07:30 for every staff member.
#
# Identities (the benchmark scripts rely on them), for staff number i (1-based):
#   M_StaffID      S%05d            M_StaffNIP  NIP%05d
#   M_StaffEmail   staff%05d@bench.example        M_StaffIDGoogleSignIn  g-%05d
#   M_StaffToken   bench. + SHA2("token-<i>", 256) + . + SHA2("sig-<i>", 256)
#   company        C%04d with number ((i-1) mod COMPANIES) + 1
set -euo pipefail
[ $# -ge 5 ] || { sed -n '5,6p' "$0" >&2; exit 2; }
SOCKET=$1 DB=$2 COMPANIES=$3 STAFF=$4 DAYS=$5 SKIP_WEEKENDS=${6:-1}
sql() { mariadb --no-defaults --socket="$SOCKET" --user="$(id -un)" --batch --silent "$DB" "$@"; }

sql <<SQL
SET SESSION unique_checks = 0, foreign_key_checks = 0;
INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive, M_CompanyLatitude,
                       M_CompanyLongitude, M_CompanyMaxDistance)
SELECT CONCAT('C', LPAD(seq, 4, '0')), CONCAT('Company ', seq), 'Y',
       FORMAT(-6.2 + (seq MOD 97) * 0.001, 6, 'en_US'),
       FORMAT(106.8 + (seq MOD 89) * 0.001, 6, 'en_US'), 100 + (seq MOD 5) * 50
FROM seq_1_to_${COMPANIES};

INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp,
                     M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin, M_StaffToken,
                     M_StaffIDGoogleSignIn)
SELECT CONCAT('S', LPAD(seq, 5, '0')), CONCAT('NIP', LPAD(seq, 5, '0')),
       CONCAT('Staff Member ', seq), CONCAT('staff', LPAD(seq, 5, '0'), '@bench.example'),
       IF(seq MOD 3 = 0, NULL, CONCAT('0812', LPAD(seq, 8, '0'))),
       CONCAT('C', LPAD((seq - 1) MOD ${COMPANIES} + 1, 4, '0')), 'Y', 'Y',
       CONCAT('bench.', SHA2(CONCAT('token-', seq), 256), '.', SHA2(CONCAT('sig-', seq), 256)),
       CONCAT('g-', LPAD(seq, 5, '0'))
FROM seq_1_to_${STAFF};
SQL

# History, oldest day first (rows arrive in time order, as in real use), committed a day
# at a time so that no transaction grows huge.
for ((d = DAYS; d >= 1; d--)); do
  cat <<SQL
INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID,
    T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate,
    T_TransactionCurrentLatitude, T_TransactionCurrentLongitude,
    T_TransactionCurrentDistance, T_TransactionIsActive, T_TransactionCreated)
SELECT t.seq, CONCAT('S', LPAD(s.seq, 5, '0')),
       CONCAT('C', LPAD((s.seq - 1) MOD ${COMPANIES} + 1, 4, '0')),
       SEC_TO_TIME(IF(t.seq = 1, 25200, 61200) + s.seq MOD 3600),
       TIMESTAMP(CURDATE() - INTERVAL $d DAY,
                 SEC_TO_TIME(IF(t.seq = 1, 25200, 61200) + s.seq MOD 3600)),
       '-6.175392', '106.828153', '12', 'Y',
       TIMESTAMP(CURDATE() - INTERVAL $d DAY,
                 SEC_TO_TIME(IF(t.seq = 1, 25200, 61200) + s.seq MOD 3600))
FROM seq_1_to_${STAFF} s JOIN seq_1_to_2 t
WHERE ${SKIP_WEEKENDS} = 0 OR WEEKDAY(CURDATE() - INTERVAL $d DAY) < 5
ORDER BY s.seq, t.seq;
SQL
done | sql

sql <<SQL
INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID,
    T_TransactionM_CompanyID, T_TransactionClockAbsensi, T_TransactionDate,
    T_TransactionCurrentLatitude, T_TransactionCurrentLongitude,
    T_TransactionCurrentDistance, T_TransactionIsActive, T_TransactionCreated)
SELECT 1, CONCAT('S', LPAD(seq, 5, '0')), CONCAT('C', LPAD((seq - 1) MOD ${COMPANIES} + 1, 4, '0')),
       '07:30:00', TIMESTAMP(CURDATE(), '07:30:00'), '-6.175392', '106.828153', '12', 'Y',
       TIMESTAMP(CURDATE(), '07:30:00')
FROM seq_1_to_${STAFF};
ANALYZE TABLE m_company, m_staff, t_transaction;
SQL
