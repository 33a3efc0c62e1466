// Lexer throughput over a generated 10 MB SQL script of mixed statements:
// tokens per second and bytes per second, over a text and over a stream, with
// the switches the command (parameter scan) and the script runner use.
#include <benchmark/benchmark.h>

#include <sstream>

#include "sql/CRParser.h"
#include "sql/MyParserRud.h"
#include "SqlScriptCorpus.h"

using namespace vl;

namespace {

const std::string& ScriptBytes() {
  static const std::string bytes = bench::MakeScript(10 * 1024 * 1024);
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
