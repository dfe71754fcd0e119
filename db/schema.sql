-- The attendance database as the server uses it: staff, companies, attendance
-- transactions and the stored distance function. Loaded into the private dev/test
-- server by scripts/mariadb-private load; plain ";"-terminated statements (no DELIMITER
-- blocks) so that any client can run the file.
--
-- Choices worth knowing:
--   * Flags are CHAR(1) 'Y'/'N' with a binary collation, so only a capital 'Y' counts
--     as active or signed in.
--   * M_StaffToken and M_StaffIDGoogleSignIn use a binary collation without padding
--     (utf8mb4_nopad_bin): they are compared byte for byte, never case-insensitively, and
--     a trailing space is a difference (a PAD collation such as utf8mb4_bin would ignore
--     it). The token's index is a prefix index (the whole token is too long for a key),
--     which still serves equality lookups.
--   * E-mail addresses compare case-insensitively (utf8mb4_general_ci).
--   * Positions and distances are stored as the texts the application sends.

CREATE TABLE IF NOT EXISTS m_company (
  M_CompanyID          VARCHAR(36)  NOT NULL,
  M_CompanyName        VARCHAR(255) NULL,
  M_CompanyIsActive    CHAR(1) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT 'Y',
  M_CompanyLatitude    VARCHAR(64)  NOT NULL,
  M_CompanyLongitude   VARCHAR(64)  NOT NULL,
  M_CompanyMaxDistance INT          NOT NULL,
  M_CompanyCreated     DATETIME     NULL DEFAULT CURRENT_TIMESTAMP,
  M_CompanyLastUpdated DATETIME     NULL DEFAULT NULL ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (M_CompanyID)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS m_staff (
  M_StaffID             VARCHAR(36)   NOT NULL,
  M_StaffNIP            VARCHAR(32)   NOT NULL,
  M_StaffName           VARCHAR(255)  NOT NULL,
  M_StaffEmail          VARCHAR(255)  NOT NULL,
  M_StaffNoHp           VARCHAR(32)   NULL,
  M_StaffM_CompanyID    VARCHAR(36)   NULL,
  M_StaffIsActive       CHAR(1) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT 'Y',
  M_StaffIsLogin        CHAR(1) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT 'N',
  M_StaffToken          VARCHAR(2048) CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NULL,
  M_StaffIDGoogleSignIn VARCHAR(255)  CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin NOT NULL DEFAULT '',
  M_StaffCreated        DATETIME      NULL DEFAULT CURRENT_TIMESTAMP,
  M_StaffLastUpdated    DATETIME      NULL DEFAULT NULL ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (M_StaffID),
  KEY idx_m_staff_email (M_StaffEmail),
  KEY idx_m_staff_token (M_StaffToken(255)),
  KEY idx_m_staff_company (M_StaffM_CompanyID)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

CREATE TABLE IF NOT EXISTS t_transaction (
  T_TransactionID               BIGINT UNSIGNED NOT NULL AUTO_INCREMENT,
  T_TransactionM_AbsensiTypeID  INT          NOT NULL,
  T_TransactionM_StaffID        VARCHAR(36)  NOT NULL,
  T_TransactionM_CompanyID      VARCHAR(36)  NOT NULL,
  T_TransactionClockAbsensi     TIME         NOT NULL,
  T_TransactionDate             DATETIME     NOT NULL,
  T_TransactionCurrentLatitude  VARCHAR(255) NOT NULL DEFAULT '',
  T_TransactionCurrentLongitude VARCHAR(255) NOT NULL DEFAULT '',
  T_TransactionCurrentDistance  VARCHAR(255) NOT NULL DEFAULT '',
  T_TransactionFileName         VARCHAR(255) NOT NULL DEFAULT '',
  T_TransactionSelfiePhotoPath  VARCHAR(1024) NOT NULL DEFAULT '',
  T_TransactionIsActive         CHAR(1) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NOT NULL DEFAULT 'Y',
  T_TransactionCreated          DATETIME     NULL DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (T_TransactionID),
  KEY idx_t_transaction_day (T_TransactionM_StaffID, T_TransactionM_CompanyID, T_TransactionDate)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_general_ci;

-- Great-circle distance in metres between (lat1, lon1) and (lat2, lon2), given in
-- degrees as text (haversine formula, mean Earth radius 6371000 m). Text that is not a
-- number counts as MariaDB's numeric reading of it (usually 0, with a warning, never an
-- error); NULL in any argument gives NULL. LONGTEXT parameters so that no input is too
-- long to be passed. LEAST(1, ...) keeps rounding from pushing ASIN out of its domain
-- for antipodal points. A stored function runs under the SQL mode it was created with,
-- and under a strict mode a non-numeric text would raise an error instead of a warning,
-- hence the empty mode around CREATE FUNCTION.
DROP FUNCTION IF EXISTS distance_v2;
SET @att_saved_sql_mode = @@SESSION.sql_mode;
SET SESSION sql_mode = '';
CREATE FUNCTION distance_v2(lat1 LONGTEXT, lon1 LONGTEXT, lat2 LONGTEXT, lon2 LONGTEXT)
  RETURNS DOUBLE
  DETERMINISTIC
  NO SQL
  RETURN 2 * 6371000 * ASIN(LEAST(1, SQRT(
      POWER(SIN(RADIANS(CAST(lat2 AS DOUBLE) - CAST(lat1 AS DOUBLE)) / 2), 2)
      + COS(RADIANS(CAST(lat1 AS DOUBLE))) * COS(RADIANS(CAST(lat2 AS DOUBLE)))
        * POWER(SIN(RADIANS(CAST(lon2 AS DOUBLE) - CAST(lon1 AS DOUBLE)) / 2), 2))));
SET SESSION sql_mode = @att_saved_sql_mode;
