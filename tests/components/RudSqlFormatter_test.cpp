// The neutral SQL formatter: conditional sections, functions with raw
// arguments, literals, macros (also recursive ones), quoting and comment
// rewrites, what string literals and comments protect, the errors; and, on
// the test server, every expanded MySQL function template executed.
#include <gtest/gtest.h>

#include "components/RudProvider.h"
#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "sql/MyParserRud.h"

namespace vl::test {
namespace {

// The MySQL function and macro tables the MySQL provider registers.
const TFormatterTable& MySQLFunctions() {
  // Each "%s" takes the next argument in order; "%n:s" takes argument n from zero, so DATEADD(DAY,
  // 2, d) places d first, 2 in the quotes, DAY last; the "__..._LITERAL" entries serve {date},
  // {time} and {timestamp}.
  static const TFormatterTable table = {
      {u"USER", u"USER()"},
      {u"CHAR_LENGTH", u"CHAR_LENGTH(%s)"},
      {u"LOCATE", u"LOCATE(%s, %s)"},
      {u"SUBSTRING", u"SUBSTRING(%s, %s, %s)"},
      {u"CONCAT", u"CONCAT(%s, %s)"},
      {u"CHAR", u"CHAR(%s)"},
      {u"TRIM", u"TRIM(%s)"},
      {u"TRUNCATE", u"TRUNCATE(%s, %s)"},
      {u"CEILING", u"CEILING(%s)"},
      {u"CURRENT_DATE", u"CURRENT_DATE"},
      {u"YEAR", u"YEAR(%s)"},
      {u"MONTH", u"MONTH(%s)"},
      {u"DAY", u"EXTRACT(DAY FROM %s)"},
      {u"DATEADD", u"(%2:s + INTERVAL '%1:s' %0:s)"},
      {u"__DATE_TIME_LITERAL", u"CAST(%s AS DATETIME)"},
      {u"__DATE_LITERAL", u"CAST(%s AS DATE)"},
      {u"__TIME_LITERAL", u"CAST(%s AS TIME)"},
      {u"TODATE", u"CAST(%s AS DATETIME)"},
      {u"TONUMBER", u"CAST(%s AS DOUBLE)"},
      {u"TOCHAR", u"CAST(%s AS CHAR)"},
  };
  return table;
}

const TFormatterTable& MySQLMacros() {
  // MYSQL is defined with an empty value, which still makes {if MYSQL} true; PROVIDER expands to
  // its name.
  static const TFormatterTable table = {
      {u"PROVIDER", u"MySQL"}, {u"MYSQL", u""}, {u"DATETIME", u"DATETIME"}, {u"DOUBLE", u"DOUBLE"},
      {u"VARCHAR", u"VARCHAR"}};
  return table;
}

// A formatter over the MySQL tables with back quotes and the MySQL lexer.
class TTestMyFormatter : public TRudSqlFormatter {
 public:
  // Passing false leaves both tables unset, so {date} finds no __DATE_LITERAL template and fails
  // with that name as its message.
  explicit TTestMyFormatter(bool withTables = true) {
    if (withTables) {
      FFunctions = &MySQLFunctions();
      FPredefinedMacros = &MySQLMacros();
    }
    // Under this lexer a backslash escapes a quote inside a string literal, and "#" opens a
    // comment.
    SetParserClass(ParserClassOf<TMyRudParser>);
  }
  // Both quotes are the back quote, so double-quoted identifiers are rewritten to back-quoted
  // ones.
  char16_t LeftQuote() const override { return u'`'; }
  char16_t RightQuote() const override { return u'`'; }
};

// The generic formatter with only a date-literal template.
class TPlainFormatter : public TRudSqlFormatter {
 public:
  // No macro table is set, so MYSQL is undefined here and {if MYSQL} takes the else branch.
  TPlainFormatter() { FFunctions = &Functions(); }
  static const TFormatterTable& Functions() {
    static const TFormatterTable table = {{u"__DATE_LITERAL", u"DATE %s"}, {u"NOW", u"CURRENT_TIMESTAMP"}};
    return table;
  }
};

// Expand rewrites its argument in place, so it works on a copy and returns the result.
String Expanded(TRudSqlFormatter& f, const String& sql) {
  String text = sql;
  f.Expand(text);
  return text;
}

// On success the expanded text is returned behind "(no error) ", so a case expected to fail shows
// what it produced instead.
std::string Error(TRudSqlFormatter& f, const String& sql) {
  String text = sql;
  try {
    f.Expand(text);
  } catch (const Exception& e) {
    EXPECT_EQ(text, sql) << "the text changes only on success";
    return StringToUtf8(e.Message());
  }
  return "(no error) " + StringToUtf8(text);
}

TEST(RudSqlFormatter, Conditions) {
  TTestMyFormatter my;
  TPlainFormatter plain;
  struct Case {
    TRudSqlFormatter* F;
    const char16_t* Sql;
    const char16_t* Expected;
  } cases[] = {
      {&my, u"{if MYSQL}a{else}b{endif}", u"a"},       // defined with an empty value
      {&plain, u"{if MYSQL}a{else}b{endif}", u"b"},
      {&my, u"{if mysql}a{endif}", u"a"},
      {&my, u"{if}a{endif}", u"a"},                    // an empty body holds
      {&my, u"{if X}{if Y}a{endif}{else}b{endif}", u"b"},
      {&my, u"{if MYSQL}{if X}a{else}c{endif}{endif}", u"c"},
      {&my, u"x{if X}{fn NOSUCH()}{UNKNOWN}{endif}y", u"xy"},  // inactive constructs are not evaluated
      {&my, u"{if PROVIDER}{PROVIDER}{endif}", u"MySQL"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expanded(*c.F, c.Sql), c.Expected) << StringToUtf8(c.Sql);
}

// Function arguments are passed raw: the text after each comma keeps its leading blank, which is
// why CONCAT(a, b) becomes "CONCAT(a,  b)".
TEST(RudSqlFormatter, FunctionsLiteralsAndRewrites) {
  TTestMyFormatter my;
  struct Case {
    const char16_t* Sql;
    const char16_t* Expected;
  } cases[] = {
      {u"SELECT {fn USER()}", u"SELECT USER()"},          // one empty argument, no placeholder
      {u"SELECT {fn USER}", u"SELECT USER()"},
      {u"{fn user()}", u"USER()"},
      {u"{fn CONCAT(a, b)}", u"CONCAT(a,  b)"},           // raw arguments keep their blanks
      {u"{fn LOCATE('(,)', f(x, y))}", u"LOCATE('(,)',  f(x, y))"},
      {u"{fn CHAR_LENGTH({fn TRIM(x)})}", u"CHAR_LENGTH(TRIM(x))"},  // a function inside an argument
      {u"{fn DATEADD(DAY, 2, d)}", u"( d + INTERVAL ' 2' DAY)"},
      {u"{date '2020-01-02'}", u"CAST('2020-01-02' AS DATE)"},
      {u"{time  '10:11:12' }", u"CAST('10:11:12' AS TIME)"},
      {u"{timestamp '2020-01-02 10:11:12'}", u"CAST('2020-01-02 10:11:12' AS DATETIME)"},
      {u"SELECT \"Col\" FROM \"T\"", u"SELECT `Col` FROM `T`"},
      {u"a -- note\nb", u"a /* note */\nb"},
      {u"a -- x */ y\nb", u"a -- x */ y\nb"},             // a "--" comment holding "*/" is kept
      {u"'{fn NOW}' /* {fn NOW} */ #{x}\n", u"'{fn NOW}' /* {fn NOW} */ #{x}\n"},
      {u"'It\\'s {ABC}'", u"'It\\'s {ABC}'"},             // a backslash escape under the MySQL lexer
      {u"{ABC def}x", u"x"},                              // an unknown macro and its text vanish
      {u"{PROVIDER} {DOUBLE x}", u"MySQL DOUBLE x"},
  };
  for (const auto& c : cases) EXPECT_EQ(Expanded(my, c.Sql), c.Expected) << StringToUtf8(c.Sql);

  // The generic lexer ends the string at the backslash's quote: the braces
  // behind it are constructs.
  TPlainFormatter plain;
  // The generic lexer ends the literal at the escaped quote, so "{ABC}" is parsed as an unknown
  // macro and vanishes along with its text.
  EXPECT_EQ(Error(plain, u"'It\\'s {ABC}'"), "(no error) 'It\\'s '");
}

TEST(RudSqlFormatter, Macros) {
  TTestMyFormatter f;
  const std::vector<String> names{u"Tab", u"Cond", u"Both", u"Self", u"Ping", u"Pong", u"Deep", u"Empty"};
  const std::vector<String> values{u"people", u"{if MYSQL}1=1{endif}", u"{Tab} {Cond}", u"x {Self}",
                                   u"{Pong}",  u"{Ping}",               u"{if X}{Deep}{endif}ok", u""};
  // Names and values are paired by index and matched case-insensitively, so {TAB} and {cond} find
  // Tab and Cond.
  f.SetUserMacros(&names, &values);
  EXPECT_EQ(Expanded(f, u"SELECT * FROM {TAB} WHERE {cond}"), u"SELECT * FROM people WHERE 1=1");
  EXPECT_EQ(Expanded(f, u"{Both}"), u"people 1=1");
  EXPECT_EQ(Expanded(f, u"{Tab p}"), u"people p");
  // Deep names itself only inside an inactive {if X}, which is never expanded, so no recursion
  // error arises.
  EXPECT_EQ(Expanded(f, u"{Deep}"), u"ok");  // names itself only where nothing is expanded
  // The condition is trimmed and matched case-insensitively; Empty counts as defined even though
  // its value is empty.
  EXPECT_TRUE(f.CheckIfCondition(u" empty "));
  EXPECT_FALSE(f.CheckIfCondition(u"nothing"));
  EXPECT_EQ(Expanded(f, u"{if Empty}a{endif}{Empty}"), u"a");

  // Both direct and indirect recursion are detected, and the message upper-cases the macro's name.
  EXPECT_EQ(Error(f, u"{Self}"), "Macro SELF expands to itself");
  EXPECT_EQ(Error(f, u"x {Ping}"), "Macro PING expands to itself");
}

TEST(RudSqlFormatter, Errors) {
  TTestMyFormatter my;
  TTestMyFormatter bare(false);
  struct Case {
    TRudSqlFormatter* F;
    const char16_t* Sql;
    const char* Message;
  } cases[] = {
      {&my, u"{else}", "Unexpected {else}"},
      {&my, u"{if X}{else}{else}{endif}", "Unexpected {else}"},
      {&my, u"{endif}", "Unexpected {endif}"},
      {&my, u"{if X}a", "{if} statement not completed"},
      {&my, u"{Tab {if X}}", "{if} statement not completed"},
      {&my, u"{ fn NOW}", "Empty macro or function name"},
      {&my, u"{'x'}", "Empty macro or function name"},
      {&my, u"{", "Empty macro or function name"},
      {&my, u"{fn NOW x}", "Unexpected character"},
      {&my, u"{fn(x)}", "Unexpected character"},
      {&my, u"{fn NOW(}", "Invalid bracket count in function call"},
      {&my, u"{fn NOW(a))}", "Invalid bracket count in function call"},
      {&my, u"{fn NOW() x}", "Invalid bracket count in function call"},
      {&my, u"{fn 'x'}", "Empty function name"},
      {&my, u"{fn}", "Empty function name"},
      {&my, u"{fn CONCAT(a,b,c,d)}", "Wrong argument count for function: CONCAT"},
      {&my, u"{fn SUBSTRING(a, 1)}", "Wrong argument count for function: SUBSTRING"},
      {&my, u"{fn NOW()}", "Unknown function: NOW"},
      {&my, u"{date 2020-01-01}", "Invalid year-month-day string. The format is {date 'yyyy-mm-dd'}"},
      {&my, u"{time '}", "Invalid hour-minute-second string. The format is {time 'hh:mm:ss'}"},
      {&my, u"{timestamp}", "Invalid timestamp string. The format is {timestamp 'yyyy-mm-dd hh:mm:ss'}"},
      {&bare, u"{date '2020-01-01'}", "__DATE_LITERAL"},
  };
  for (const auto& c : cases) EXPECT_EQ(Error(*c.F, c.Sql), c.Message) << StringToUtf8(c.Sql);

  // Deep nesting is refused, not a stack overflow.
  String deep;
  // A thousand unclosed "{a " openings pass the depth limit of 200, which is reported before the
  // missing closing braces are.
  for (int i = 0; i < 1000; ++i) deep += u"{a ";
  EXPECT_EQ(Error(my, deep), "Brace constructs nested more than 200 levels deep");
}

// ---------------------------------------------------------------- on the server

std::string Scalar(TMySQLConnection& c, const String& sql) {
  // Returns the first column of the first row, "NULL" for a null value, or "(no rows)"; any
  // remaining rows are read before Close.
  TMySQLCommand cmd;
  cmd.SetConnection(&c);
  cmd.SetSQL(sql);
  cmd.FRequestResultset = true;
  cmd.Execute();
  std::string out = "(no rows)";
  TMySQLAPI& api = c.MySQLAPI();
  if (PMYSQL_RES res = cmd.SQLResult()) {
    if (PMYSQL_ROW row = api.mysql_fetch_row(res))
      out = api._mysql_fetch_value_is_null(row, 0) ? "NULL" : api._mysql_fetch_value_str(row, 0);
    while (api.mysql_fetch_row(res)) {
    }
  }
  cmd.Close();
  return out;
}

TEST(RudSqlFormatterServer, EveryMySQLTemplateRunsOnTheServer) {
  VL_REQUIRE_TEST_SERVER();
  TMySQLConnection conn;
  conn.SetServer(S(Env("VL_MYSQL_HOST")));
  conn.SetUsername(S(Env("VL_MYSQL_USER")));
  conn.SetPassword(S(Env("VL_MYSQL_PASSWORD")));
  conn.SetProp(prPort, std::int32_t(std::stoi(Env("VL_MYSQL_PORT"))));
  conn.SetProp(prDatabase, S(Env("VL_MYSQL_DATABASE")));
  // Unicode is turned on before Connect.
  conn.SetProp(prUseUnicode, true);
  conn.Connect(String());

  struct Case {
    const char16_t* Neutral;
    const char* Expected;  // nullptr: any value
  } cases[] = {
      {u"{fn USER()}", nullptr},
      {u"{fn CHAR_LENGTH('abc')}", "3"},
      {u"{fn LOCATE('b', 'abc')}", "2"},
      {u"{fn SUBSTRING('abcdef', 2, 3)}", "bcd"},
      {u"{fn CONCAT('a', 'b')}", "ab"},
      {u"{fn CHAR(65)}", "A"},
      {u"{fn TRIM('  x  ')}", "x"},
      {u"{fn TRUNCATE(1.2345, 2)}", "1.23"},
      {u"{fn CEILING(1.2)}", "2"},
      {u"{fn CURRENT_DATE} IS NOT NULL", "1"},
      {u"{fn YEAR({date '2020-03-04'})}", "2020"},
      {u"{fn MONTH({date '2020-03-04'})}", "3"},
      {u"{fn DAY({date '2020-03-04'})}", "4"},
      {u"{fn DATEADD(DAY, 2, {date '2020-03-04'})}", "2020-03-06"},
      {u"{timestamp '2020-03-04 05:06:07'}", "2020-03-04 05:06:07"},
      {u"{date '2020-03-04'}", "2020-03-04"},
      {u"{time '05:06:07'}", "05:06:07"},
      {u"{fn TODATE('2020-03-04 05:06:07')}", "2020-03-04 05:06:07"},
      {u"{fn TONUMBER('2.5')}", "2.5"},
      {u"{fn TOCHAR(12)}", "12"},
      {u"{if MYSQL}'yes'{else}'no'{endif}", "yes"},
      {u"\"name\" FROM (SELECT 'O''Neil' AS \"name\") AS t", "O'Neil"},
  };
  // One formatter serves every case; if Expand throws, the test fails on that case.
  TTestMyFormatter f;
  for (const auto& c : cases) {
    // Each case is prefixed with SELECT; the last case brings its own FROM and checks double-quote
    // rewriting and a doubled quote inside a string literal.
    String sql = String(u"SELECT ") + c.Neutral;
    f.Expand(sql);
    SCOPED_TRACE(StringToUtf8(sql));
    const std::string value = Scalar(conn, sql);
    // A null expectation skips the comparison, as USER() depends on the login.
    if (c.Expected) {
      EXPECT_EQ(value, c.Expected);
    }
  }
}

}  // namespace
}  // namespace vl::test
