-- Demo data for the dev database: invented companies and people, no real ones.
-- Load after schema.sql:
--   scripts/mariadb-private load DATADIR PORT attendance db/schema.sql db/demo.sql
-- Re-loading replaces the demo rows.

DELETE FROM t_transaction WHERE T_TransactionM_StaffID LIKE 'DEMO-%';
DELETE FROM m_staff WHERE M_StaffID LIKE 'DEMO-%';
DELETE FROM m_company WHERE M_CompanyID LIKE 'DEMO-%';

INSERT INTO m_company (M_CompanyID, M_CompanyName, M_CompanyIsActive, M_CompanyLatitude,
                       M_CompanyLongitude, M_CompanyMaxDistance) VALUES
  ('DEMO-C01', 'PT Sinar Mentari Sejahtera', 'Y', '-6.175392', '106.827153', 150),
  ('DEMO-C02', 'CV Rimba Lestari Abadi',     'Y', '-6.914744', '107.609810', 300),
  ('DEMO-C03', 'PT Kembang Tanjung (tutup)', 'N', '-7.250445', '112.768845', 100),
  ('DEMO-C04', NULL,                          'Y', '-8.650000', '115.216667', 50);

-- Signed out, except DEMO-S03 (signed in with a token that no server ever issued, so it
-- only serves to try the token comparisons by hand).
INSERT INTO m_staff (M_StaffID, M_StaffNIP, M_StaffName, M_StaffEmail, M_StaffNoHp,
                     M_StaffM_CompanyID, M_StaffIsActive, M_StaffIsLogin, M_StaffToken,
                     M_StaffIDGoogleSignIn, M_StaffCreated) VALUES
  ('DEMO-S01', 'SMS-0001', 'Ayu Kartika Putri',   'ayu.kartika@sinarmentari.example',  '081200000001',
   'DEMO-C01', 'Y', 'N', NULL, '', '2024-01-08 08:00:00'),
  ('DEMO-S02', 'SMS-0002', 'Bagus Wicaksono',     'bagus.w@sinarmentari.example',      NULL,
   'DEMO-C01', 'Y', 'N', NULL, '', '2024-01-08 08:05:00'),
  ('DEMO-S03', 'RLA-0101', 'Citra Anggraini',     'citra.a@rimbalestari.example',      '081300000101',
   'DEMO-C02', 'Y', 'Y', 'demo-token-not-a-jwt', 'demo-google-0101', '2024-02-01 09:00:00'),
  ('DEMO-S04', 'RLA-0102', 'Dimas Hadi Saputra',  'dimas.hs@rimbalestari.example',     '081300000102',
   'DEMO-C02', 'N', 'N', NULL, '', '2024-02-01 09:10:00'),
  ('DEMO-S05', 'KTJ-0201', 'Endah Permatasari',   'endah.p@kembangtanjung.example',    '081400000201',
   'DEMO-C03', 'Y', 'N', NULL, '', '2024-03-04 07:30:00');

-- Yesterday's and today's attendance of DEMO-S01 and DEMO-S03 (dates inside the
-- 01:00-23:00 window that the attendance-time check looks at).
INSERT INTO t_transaction (T_TransactionM_AbsensiTypeID, T_TransactionM_StaffID,
                           T_TransactionM_CompanyID, T_TransactionClockAbsensi,
                           T_TransactionDate, T_TransactionCurrentLatitude,
                           T_TransactionCurrentLongitude, T_TransactionCurrentDistance,
                           T_TransactionFileName, T_TransactionSelfiePhotoPath,
                           T_TransactionIsActive, T_TransactionCreated) VALUES
  (1, 'DEMO-S01', 'DEMO-C01', '07:55:12', CONCAT(CURDATE() - INTERVAL 1 DAY, ' 07:55:12'),
   '-6.175400', '106.827100', '6.1', '', '', 'Y', NOW()),
  (2, 'DEMO-S01', 'DEMO-C01', '17:02:40', CONCAT(CURDATE() - INTERVAL 1 DAY, ' 17:02:40'),
   '-6.175380', '106.827190', '4.2', '', '', 'Y', NOW()),
  (1, 'DEMO-S01', 'DEMO-C01', '08:01:05', CONCAT(CURDATE(), ' 08:01:05'),
   '-6.176900', '106.827153', '167.8', '', '', 'Y', NOW()),
  (1, 'DEMO-S03', 'DEMO-C02', '07:45:00', CONCAT(CURDATE(), ' 07:45:00'),
   '-6.914700', '107.609800', '5.1', '', '', 'Y', NOW());
