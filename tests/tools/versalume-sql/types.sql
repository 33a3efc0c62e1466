-- Every column type's text form, NULLs, escapes and Unicode.
DROP TABLE IF EXISTS vs_types;
CREATE TABLE vs_types (
  id INT NOT NULL PRIMARY KEY AUTO_INCREMENT, ti TINYINT, si SMALLINT UNSIGNED, mi MEDIUMINT, bi BIGINT,
  ub BIGINT UNSIGNED, fl FLOAT, db DOUBLE, de DECIMAL(12,4), da DATE, tm TIME(3), dt DATETIME(6),
  ts TIMESTAMP NULL, yr YEAR, ch CHAR(5), vc VARCHAR(40), bn VARBINARY(16), tx TEXT, bl BLOB,
  en ENUM('one','two'), st SET('x','y','z'), bt BIT(12), js JSON) DEFAULT CHARSET=utf8mb4;
INSERT INTO vs_types VALUES
  (NULL, -128, 65535, -8388608, -9223372036854775808, 18446744073709551615, 3.14159, -2.5e-300,
   -12345678.9012, '2024-02-29', '-838:59:58.999', '9999-12-31 23:59:59.999999', '2038-01-19 03:14:07',
   2155, 'ab', 'tab\there', x'00FF0A095C', 'line1\nline2\r\n', x'DEADBEEF', 'two', 'x,z', b'101010101010',
   '{"k": [1, "v"]}'),
  (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL, NULL, NULL, NULL, NULL),
  (NULL, 0, 0, 0, 0, 0, 0, 0, 0, '0000-00-00', '00:00:00', '0000-00-00 00:00:00', NULL, 0, '', '', '', '',
   '', 'one', '', b'0', 'null'),
  (NULL, 1, 2, 3, 4, 5, 1e38, 1.7976931348623157e308, 0.0001, '1000-01-01', '12:34:56.5',
   '2001-02-03 04:05:06.000007', '1970-01-02 00:00:00', 1901, 'café', 'ação 中文 ½', 'back\\slash', 'NULL', 'a\0b',
   'one', 'y', b'111111111111', '"t\\"q"');
SELECT * FROM vs_types ORDER BY id;
SELECT id, LENGTH(vc), CHAR_LENGTH(vc), HEX(bn), UPPER(vc) FROM vs_types ORDER BY id;
SELECT 1 AS `tab	name`, 'É' AS `ção`, '' AS ``, NULL AS `NULL`;
SELECT 'only one line';
SELECT * FROM vs_types WHERE id < 0;
SELECT 'x' AS a UNION ALL SELECT 'y' UNION ALL SELECT NULL;
SELECT REPEAT('long', 30000) AS big;
SELECT 1.0/3, 1/0, -0.0, 1e-7, CAST(18446744073709551615 AS DOUBLE), PI(), ROUND(2.5), TRUNCATE(-1.999, 1);
SELECT CURRENT_USER() IS NOT NULL, DATABASE(), 'quote''s', "double""s", 'semi;colon', 'dash -- dash', 'hash # hash',
  '/* not a comment */';
DROP TABLE vs_types;
