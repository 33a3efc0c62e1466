// Lexer throughput over a generated 10 MB SQL script of mixed statements:
// tokens per second and bytes per second, over a text and over a stream, with
// the switches the command (parameter scan) and the script runner use.
#include <benchmark/benchmark.h>

#include <sstream>

#include "sql/CRParser.h"
#include "sql/MyParserRud.h"

using namespace vl;

namespace {

// A deterministic script of about `size` bytes: queries with joins and
// sub-selects, inserts with escaped strings, updates, deletes, DDL and all
// three comment forms.
std::string MakeScript(std::size_t size) {
  std::string out;
  out.reserve(size + 512);
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* names[] = {"id", "name", "created_at", "price", "qty", "`order`", "descr", "customer_id"};
  for (int n = 0; out.size() < size; ++n) {
    const std::string a = names[next(8)], b = names[next(8)], t = "t" + std::to_string(next(50));
    switch (next(7)) {
      case 0:
        out += "SELECT " + a + ", " + b + ", COUNT(*) AS cnt FROM " + t + " x JOIN customers c ON c.id = x." + a +
               "\r\nWHERE x." + b + " >= :p" + std::to_string(n % 7) + " AND c.name LIKE 'A%'\r\nGROUP BY " + a +
               " ORDER BY cnt DESC LIMIT " + std::to_string(next(1000)) + ";\r\n";
        break;
      case 1:
        out += "INSERT INTO " + t + " (" + a + ", " + b + ", descr) VALUES (" + std::to_string(next(100000)) +
               ", 'O\\'Brien''s \"shop\"', " + std::to_string(next(1000)) + "." + std::to_string(next(100)) +
               ");\n";
        break;
      case 2:
        out += "UPDATE " + t + " SET " + a + " = " + a + " + 1, descr = 'x:y' WHERE id IN (SELECT id FROM " + t +
               "_old WHERE qty < 10) -- keep in sync\n";
        out += ";\n";
        break;
      case 3:
        out += "/* purge\r\n   old rows */ DELETE FROM " + t + " WHERE created_at < '2020-01-01 00:00:00';\n";
        break;
      case 4:
        out += "CREATE TABLE IF NOT EXISTS " + t + "_copy (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, " +
               "name VARCHAR(64) DEFAULT NULL, price DECIMAL(10,2)) ENGINE=InnoDB; # copy\n";
        break;
      case 5:
        out += "SELECT * FROM (SELECT " + a + ", SUM(price * qty) AS total FROM " + t + " GROUP BY " + a +
               ") q WHERE total > 1.5e3 UNION ALL SELECT 0, 0.0 FROM dual;\n";
        break;
      default:
        out += "SHOW COLUMNS FROM `" + t + "`; SET @v := " + std::to_string(next(9)) + ";\n";
        break;
    }
  }
  return out;
}

const std::string& ScriptBytes() {
  static const std::string bytes = MakeScript(10 * 1024 * 1024);
  return bytes;
}

const String& ScriptText() {
  static const String text = Utf8ToString(ScriptBytes());
  return text;
}

std::int64_t CountTokens(TParser& parser) {
  std::int64_t tokens = 0;
  while (parser.GetNextToken() != lcEnd) ++tokens;
  return tokens;
}

void Report(benchmark::State& state, std::int64_t tokens) {
  state.SetItemsProcessed(tokens * state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(ScriptBytes().size()) * state.iterations());
  state.counters["tokens"] = static_cast<double>(tokens);
}

// Defaults: blanks and comments skipped, keywords looked up and upper-cased.
void BM_MyParser_Text(benchmark::State& state) {
  std::int64_t tokens = 0;
  for (auto _ : state) {
    TMyParser parser(ScriptText());
    tokens = CountTokens(parser);
  }
  Report(state, tokens);
}

// As the command scans for parameters: blanks kept, strings with quotes.
void BM_MyParser_ParamScan(benchmark::State& state) {
  std::int64_t tokens = 0;
  for (auto _ : state) {
    TMyParser parser(ScriptText());
    parser.SetOmitBlank(false);
    parser.SetQuotedString(true);
    tokens = CountTokens(parser);
  }
  Report(state, tokens);
}

// As the script runner reads a UTF-8 file: a stream, blanks and comments kept.
void BM_MyParser_StreamScript(benchmark::State& state) {
  std::int64_t tokens = 0;
  for (auto _ : state) {
    std::istringstream stream(ScriptBytes());
    TMyParser parser(stream, peUTF8);
    parser.SetOmitBlank(false);
    parser.SetOmitComment(false);
    parser.SetUppered(false);
    parser.SetQuotedString(true);
    tokens = CountTokens(parser);
  }
  Report(state, tokens);
}

void BM_SQLParser_Text(benchmark::State& state) {
  std::int64_t tokens = 0;
  for (auto _ : state) {
    TSQLParser parser(ScriptText());
    tokens = CountTokens(parser);
  }
  Report(state, tokens);
}

}  // namespace

BENCHMARK(BM_MyParser_Text)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyParser_ParamScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MyParser_StreamScript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLParser_Text)->Unit(benchmark::kMillisecond);
