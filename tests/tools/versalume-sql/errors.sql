-- Errors from the query, from fetching, and from a later result of a procedure.
DROP PROCEDURE IF EXISTS vs_fails;
DELIMITER $$
CREATE PROCEDURE vs_fails() BEGIN SELECT 'before'; SELECT no_such_column; END$$
DELIMITER ;
SELECT 'start';

  SELECT
   no_such_column
  FROM DUAL;
SELECT * FROM no_such_table;
SELECT CAST(1 AS UNSIGNED) - 2;
CALL vs_fails();
SELEC 1;
SELECT 'the end';
DROP PROCEDURE vs_fails;
