-- Multi-result statements: procedures with several results, DELIMITER, comments between statements.
DROP PROCEDURE IF EXISTS vs_multi;
DELIMITER //
CREATE PROCEDURE vs_multi(n INT)
BEGIN
  SELECT n AS n;
  SELECT 'two' AS t, NULL AS nothing;
  SELECT seq FROM seq_1_to_3 WHERE seq > n;
  SELECT 'last';
END//
DELIMITER ;
CALL vs_multi(1);
/* a comment
   spanning lines */ CALL vs_multi(5);
# comment line
SELECT 1; SELECT 2;;SELECT 3 -- trailing comment
;
SELECT 'multi
line value' AS v;
DROP PROCEDURE vs_multi;
