// Statement cutting without a server: the statement list of a script (kind,
// omitted flag, text) with the MySQL rules, for delimiters of any length,
// routine bodies, "/" lines, comments and executable comments.
#include <gtest/gtest.h>

#include <sstream>

#include "mysql/services/MyScriptProcessorRud.h"

namespace vl::test {
namespace {

// One entry of the statement list as these tests compare it: the statement kind constant, whether
// the run omits it, and its text. The defaulted == compares all three, so EXPECT_EQ can check
// whole lists at once.
struct Stmt {
  int Type;
  bool Omit;
  String Text;
  bool operator==(const Stmt&) const = default;
};

// Lets gtest print a Stmt in failure messages as kind, omit flag and the text converted to UTF-8,
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Stmt& s) {
  return os << "{" << s.Type << ", " << s.Omit << ", \"" << StringToUtf8(s.Text) << "\"}";
}

// Cuts a script without running it. A fresh MySQL script processor takes the text, and
// GetStatements yields the list, whose kind, omit flag and text are copied out in order. No
// connection is set here.
std::vector<Stmt> ListOf(const String& script) {
  TDAScript s(&TMyScriptProcessor::Create);
  s.SetSQL(script);
  std::vector<Stmt> out;
  TDAStatements& list = s.GetStatements();
  for (std::size_t i = 0; i < list.Count(); ++i)
    out.push_back({list[i].FStatementType, list[i].FOmit, list[i].GetSQL()});
  return out;
}

// The statements a run over a stream hands to BeforeExecute (nothing is sent:
// each is omitted there, and the connection is never opened).
std::vector<String> StreamedOf(const String& script) {
  // The connection is only assigned, never connected. No-preconnect, together with every statement
  // being omitted in the handler, is what lets the run finish without ever using it.
  TMySQLConnection unopened;
  TDAScript s(&TMyScriptProcessor::Create);
  s.SetConnection(&unopened);
  s.SetNoPreconnect(true);
  std::vector<String> out;
  // Records each statement's text as the run hands it over. Setting omit means none is sent;
  // DELIMITER lines arrive here too.
  s.FBeforeExecute = [&](TDAScript&, String& sql, bool& omit) {
    out.push_back(sql);
    omit = true;
  };
  // The stream carries the script's UTF-8 bytes, so the stream path must decode and cut them to
  // the same texts ListOf gets from the string.
  std::istringstream stream(StringToUtf8(script));
  s.ExecuteStream(stream);
  return out;
}

// Short aliases keep the case table readable. In the table, D marks DELIMITER lines, which are
// always expected omitted; C marks comment-only statements; R marks routine and trigger
// definitions; U marks everything else.
constexpr int U = ST_UNKNOWN, D = ST_DELIMETER, C = ST_COMMENT, R = ST_SPECIFIC_SQL;

// Name labels failures; Expected is the full list that ListOf must return for Script.
struct Case {
  const char* Name;
  String Script;
  std::vector<Stmt> Expected;
};

// Each case covers one cutting rule: delimiters hidden in strings or quoted names, skipped empty
// statements, bodies that keep their inner semicolons, multi-character delimiters, and "/" lines
// that end a statement only when nothing else is on their line.
TEST(DAScript, StatementList) {
  const Case cases[] = {
      {"two on one line, the last without delimiter", u"SELECT 1; SELECT 2",
       {{U, false, u"SELECT 1"}, {U, false, u"SELECT 2"}}},
      {"delimiters inside strings and quoted names", u"SELECT 'a;b', \"c;d\", `e;f`;\nSELECT 'it''s;'",
       {{U, false, u"SELECT 'a;b', \"c;d\", `e;f`"}, {U, false, u"SELECT 'it''s;'"}}},
      {"empty statements are skipped", u";;\n SELECT 1 ;;\n;", {{U, false, u"SELECT 1"}}},
      {"comments only", u"-- one\n# two\n/* three */;\nSELECT 1 /* tail */;",
       {{C, false, u"-- one\n# two\n/* three */"}, {U, false, u"SELECT 1 /* tail */"}}},
      {"comment in front of a statement", u"/* head */ SELECT 1;", {{U, false, u"/* head */ SELECT 1"}}},
      {"executable comments are statements",
       u"/*!40014 SET FOREIGN_KEY_CHECKS=0 */;\n/*M!100100 SET @x=1 */;\n/* plain */ /*!50001 CREATE VIEW v AS SELECT 1 */;",
       {{U, false, u"/*!40014 SET FOREIGN_KEY_CHECKS=0 */"},
        {U, false, u"/*M!100100 SET @x=1 */"},
        {U, false, u"/* plain */ /*!50001 CREATE VIEW v AS SELECT 1 */"}}},
      {"DELIMITER $$ with a routine", u"DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$\nDELIMITER ;\nSELECT 2;",
       {{D, true, u"DELIMITER $$"},
        {R, false, u"CREATE PROCEDURE p() BEGIN SELECT 1; END"},
        {D, true, u"DELIMITER ;"},
        {U, false, u"SELECT 2"}}},
      {"a routine with the default delimiter", u"CREATE PROCEDURE p() BEGIN SELECT 1; END;\nSELECT 3;",
       {{R, false, u"CREATE PROCEDURE p() BEGIN SELECT 1; END"}, {U, false, u"SELECT 3"}}},
      {"CREATE OR REPLACE and a definer",
       u"CREATE OR REPLACE DEFINER=`u`@`%` PROCEDURE p() BEGIN SELECT 1; SELECT 2; END;\nSELECT 4",
       {{R, false, u"CREATE OR REPLACE DEFINER=`u`@`%` PROCEDURE p() BEGIN SELECT 1; SELECT 2; END"},
        {U, false, u"SELECT 4"}}},
      {"CASE, IF and nested blocks in a body",
       u"CREATE FUNCTION f(x INT) RETURNS INT BEGIN DECLARE y INT;\n"
       u"  SET y = CASE WHEN x > 0 THEN 1 ELSE 0 END;\n"
       u"  CASE x WHEN 1 THEN SET y = 2; ELSE SET y = 3; END CASE;\n"
       u"  IF x THEN BEGIN SET y = 4; END; END IF;\n"
       u"  l: LOOP LEAVE l; END LOOP;\n"
       u"  RETURN y;\nEND;\nSELECT f(1);",
       {{R, false,
         u"CREATE FUNCTION f(x INT) RETURNS INT BEGIN DECLARE y INT;\n"
         u"  SET y = CASE WHEN x > 0 THEN 1 ELSE 0 END;\n"
         u"  CASE x WHEN 1 THEN SET y = 2; ELSE SET y = 3; END CASE;\n"
         u"  IF x THEN BEGIN SET y = 4; END; END IF;\n"
         u"  l: LOOP LEAVE l; END LOOP;\n"
         u"  RETURN y;\nEND"},
        {U, false, u"SELECT f(1)"}}},
      {"a trigger without body ends at the delimiter",
       u"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1;\nSELECT 5",
       {{R, false, u"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.a = 1"}, {U, false, u"SELECT 5"}}},
      {"a dump's DELIMITER ;;",
       u"DELIMITER ;;\nCREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.a=1; END ;;\nDELIMITER ;\nSELECT 1;",
       {{D, true, u"DELIMITER ;;"},
        {R, false, u"CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN SET NEW.a=1; END"},
        {D, true, u"DELIMITER ;"},
        {U, false, u"SELECT 1"}}},
      {"a three-character delimiter, inside words and apart",
       u"DELIMITER $$$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$$\nSELECT 1$$$SELECT 2 $$$\nDELIMITER ;\n",
       {{D, true, u"DELIMITER $$$"},
        {R, false, u"CREATE PROCEDURE p() BEGIN SELECT 1; END"},
        {U, false, u"SELECT 1"},
        {U, false, u"SELECT 2"},
        {D, true, u"DELIMITER ;"}}},
      {"a delimiter made of symbols", u"DELIMITER //|\nSELECT 1//|SELECT 2/ 3 //|",
       {{D, true, u"DELIMITER //|"}, {U, false, u"SELECT 1"}, {U, false, u"SELECT 2/ 3"}}},
      {"\"/\" alone on a line ends a statement", u"SELECT 1\n/\nSELECT 2\n  /  \r\nSELECT 3\n/",
       {{U, false, u"SELECT 1"}, {U, false, u"SELECT 2"}, {U, false, u"SELECT 3"}}},
      {"\"/\" followed by more on its line divides", u"SELECT 6\n/ 3;\nSELECT 1 /\n2;",
       {{U, false, u"SELECT 6\n/ 3"}, {U, false, u"SELECT 1 /\n2"}}},
      {"\"/\" lines only under the default delimiter", u"DELIMITER $$\nSELECT 1\n/\n2$$",
       {{D, true, u"DELIMITER $$"}, {U, false, u"SELECT 1\n/\n2"}}},
      {"a column called delimiter", u"SELECT delimiter FROM t; SELECT 2",
       {{U, false, u"SELECT delimiter FROM t"}, {U, false, u"SELECT 2"}}},
  };
  // Each case is checked twice, once as a list and once as a stream, so both cutting paths must
  // agree.
  for (const Case& c : cases) {
    EXPECT_EQ(ListOf(c.Script), c.Expected) << c.Name;
    // A stream is cut the same way.
    std::vector<String> texts;
    // The stream handler receives every listed statement, omitted ones included. So the expected
    // texts are the list's texts in order, for example "DELIMITER $$" first in the routine case.
    for (const Stmt& stmt : c.Expected) texts.push_back(stmt.Text);
    EXPECT_EQ(StreamedOf(c.Script), texts) << c.Name;
  }
}

TEST(DAScript, StatementPositions) {
  TDAScript s(&TMyScriptProcessor::Create);
  s.SetSQL(u"SELECT 1;\r\n  -- c\r\n  SELECT\r\n 2 ;");
  TDAStatements& list = s.GetStatements();
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list[1].FStartOffset, 13);
  EXPECT_EQ(list[1].FStartLine, 1);
  EXPECT_EQ(list[1].FStartPos, 2);
  EXPECT_EQ(list[1].FEndLine, 3);
  EXPECT_EQ(list[1].GetSQL(), u"-- c\r\n  SELECT\r\n 2");
}

// A text with a character the lexer cannot read is taken in; cutting it
// raises the lexer's error, which names the character.
TEST(DAScript, UnreadableCharacterBehindAMacroCharacter) {
  // Each case places NUL or 0x1A right after a "&". Error holds the part the lexer's message must
  // contain, the character's code in "$" hex form.
  const struct {
    String Text;
    const char16_t* Error;
  } cases[] = {
      {String(u"CJEATE FUCRE&") + u'\0' + u"ATEN FUNCLLLCTYONT ", u"$0000"},
      {u"CJEATE FUCRE&\x1A" u"ATEN FUNCLLLCTYONT ", u"$001A"},
  };
  for (const auto& c : cases) {
    TDAScript s(&TMyScriptProcessor::Create);
    // Setting the text does not cut it. The lexer error must surface only once GetStatements cuts
    // the text.
    ASSERT_NO_THROW(s.SetSQL(c.Text)) << StringToUtf8(c.Error);
    try {
      s.GetStatements();
      ADD_FAILURE() << "no error for " << StringToUtf8(c.Error);
    } catch (const EParserError& e) {
      // A search rather than equality, since only the character's code is fixed in the message.
      EXPECT_NE(e.Message().find(c.Error), String::npos) << StringToUtf8(e.Message());
    }
  }
}

// With no connection assigned, Execute must fail with this exact message.
TEST(DAScript, ExecutingNeedsAConnection) {
  TDAScript s(&TMyScriptProcessor::Create);
  s.SetSQL(u"SELECT 1");
  try {
    s.Execute();
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Connection is not defined");
  }
}

}  // namespace
}  // namespace vl::test
