// The neutral SQL formatter and the macro expansion against one plain pass of
// the same lexer over the same text (the peer: what any tokenising rewrite
// costs at least), and the import of a 25-option connection list (pools run
// it on every connect).
#include <benchmark/benchmark.h>

#include "components/DBAccess.h"
#include "components/RudProvider.h"
#include "sql/MyParserRud.h"

namespace vl {
namespace {

// A statement in neutral syntax: mostly plain SQL, a few constructs.
String NeutralText() {
  // Twenty copies of a four-line statement mixing {fn ...}, {date ...} and {if MYSQL}...{endif}
  // with plain SQL, quoted identifiers, a line comment and a brace inside a string literal.
  String text;
  for (int i = 0; i < 20; ++i) {
    text += u"SELECT \"o\".\"id\", o.total, c.name, {fn CONCAT(c.first, c.last)} AS full_name\r\n"
            u"FROM orders o JOIN customers c ON c.id = o.customer_id -- customers\r\n"
            u"WHERE o.created >= {date '2024-01-01'} AND c.name <> 'O''Neil {not a construct}'\r\n"
            u"{if MYSQL}  AND o.flags & 4 = 0{endif} AND o.total BETWEEN 10.5 AND 2000\r\n";
  }
  return text;
}

// The same amount of plain SQL with macro references instead.
String MacroText() {
  // Mirrors NeutralText, with &orders and &cond as macro references, and with &x inside a comment
  // and &notmacro inside a string literal.
  String text;
  for (int i = 0; i < 20; ++i) {
    text += u"SELECT o.id, o.total, c.name, CONCAT(c.first, c.last) AS full_name\r\n"
            u"FROM &orders o JOIN customers c ON c.id = o.customer_id -- customers &x\r\n"
            u"WHERE o.created >= '2024-01-01' AND c.name <> 'O''Neil &notmacro'\r\n"
            u"AND &cond AND o.total BETWEEN 10.5 AND 2000\r\n";
  }
  return text;
}

class TBenchFormatter : public TRudSqlFormatter {
 public:
  TBenchFormatter() {
    // The tables are static because only their addresses are stored; they must outlive every
    // formatter. Each %s in a template stands for one argument.
    static const TFormatterTable functions = {{u"CONCAT", u"CONCAT(%s, %s)"}, {u"__DATE_LITERAL", u"CAST(%s AS DATE)"}};
    static const TFormatterTable macros = {{u"MYSQL", u""}};
    FFunctions = &functions;
    FPredefinedMacros = &macros;
    // The formatter uses the same lexer class as LexerPass, so both benchmarks tokenise the text
    // the same way.
    SetParserClass(ParserClassOf<TMyRudParser>);
  }
  char16_t LeftQuote() const override { return u'`'; }
  char16_t RightQuote() const override { return u'`'; }
};

// Every token of the text, with the settings the formatter and the macros
// use, appended to an output text as a rewriting pass would.
void LexerPass(benchmark::State& state, const String& text) {
  // A new lexer is built for every pass over the same text. Blanks and comments are kept as
  // tokens, and case is left as written.
  for (auto _ : state) {
    TMyRudParser lexer(text);
    lexer.SetOmitBlank(false);
    lexer.SetOmitComment(false);
    lexer.SetUppered(false);
    lexer.SetQuotedString(true);
    String out;
    while (lexer.GetNextToken() != lcEnd) out += lexer.Lexem();
    benchmark::DoNotOptimize(out);
  }
  // Bytes are counted as characters times 2, because the text holds 16-bit characters.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}

void BM_Peer_LexerPass_Neutral(benchmark::State& state) { LexerPass(state, NeutralText()); }
BENCHMARK(BM_Peer_LexerPass_Neutral);

void BM_FormatterExpand(benchmark::State& state) {
  const String text = NeutralText();
  TBenchFormatter f;
  for (auto _ : state) {
    // Expand rewrites in place, so each iteration starts from a fresh, timed copy of the
    // unexpanded text.
    String sql = text;
    f.Expand(sql);
    benchmark::DoNotOptimize(sql);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}
BENCHMARK(BM_FormatterExpand);

void BM_Peer_LexerPass_Macros(benchmark::State& state) { LexerPass(state, MacroText()); }
BENCHMARK(BM_Peer_LexerPass_Macros);

void BM_MacrosExpand(benchmark::State& state) {
  const String text = MacroText();
  TMacros macros;
  macros.SetParserClass(ParserClassOf<TMyRudParser>);
  // Scan runs once, outside the loop, and registers the macros that MacroByName looks up on the
  // next two lines.
  macros.Scan(text);
  macros.MacroByName(u"orders").SetValue(u"orders_2024");
  macros.MacroByName(u"cond").SetValue(u"o.status = 1");
  for (auto _ : state) {
    String sql = text;
    macros.Expand(sql);
    benchmark::DoNotOptimize(sql);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size() * 2));
}
BENCHMARK(BM_MacrosExpand);

// ---------------------------------------------------------------- options

class TSink {
 public:
  // Stands in for a connection: it records the last property id and accepts every value.
  bool SetProp(TPropId prop, const Variant& value) {
    Last = prop;
    benchmark::DoNotOptimize(value);
    return true;
  }
  TPropId Last = 0;
};

// Seven names, used as the enumeration type of both enumerator options.
constexpr const char16_t* kProtocolNames[] = {u"mpDefault", u"mpTCP", u"mpPipe", u"mpMemory",
                                              u"mpSSL",     u"mpHttp", u"mpSSLHttp"};
constexpr TEnumTypeInfo kProtocolType{u"TMyProtocol", kProtocolNames};

// 25 connection options as a MySQL-like provider declares them: 12 texts,
// 9 booleans, 2 integers and 2 enumerations.
std::unique_ptr<TOptionsList> ConnectionOptions() {
  auto list = std::make_unique<TOptionsList>(u"MySQL");
  const std::vector<std::type_index> cls = {typeid(TSink)};
  const char16_t* texts[] = {u"Charset",    u"EmbeddedParams", u"SSLChipherList", u"SSLCACert",     u"SSLKey",
                             u"SSLCert",    u"HttpUrl",        u"HttpUsername",   u"HttpPassword", u"ProxyHostname",
                             u"ProxyUsername", u"ProxyPassword"};
  const char16_t* booleans[] = {u"UseUnicode", u"OptimizedBigint", u"NullForZeroKelvarDate", u"Compress", u"Embedded",
                                u"Interactive", u"SSLIgnoreServerCertificateValidity",
                                u"SSLIgnoreServerCertificateConstraints", u"SSLTrustServerCertificate"};
  // Ids are handed out in order: texts get 1 to 12, booleans 13 to 21, ConnectionTimeout 22,
  // ProxyPort 23, Protocol 24 and IPVersion 25.
  TPropId code = 1;
  for (const char16_t* n : texts) list->Add(std::make_unique<TStringOption>(n, code++, cls, Variant(String())));
  for (const char16_t* n : booleans) list->Add(std::make_unique<TBooleanOption>(n, code++, cls, Variant(false)));
  list->Add(std::make_unique<TIntegerOption>(u"ConnectionTimeout", code++, cls, Variant(15)));
  list->Add(std::make_unique<TIntegerOption>(u"ProxyPort", code++, cls, Variant(0)));
  list->Add(std::make_unique<TEnumeratorOption>(u"Protocol", code++, cls, Variant(0), kProtocolType));
  // IPVersion reuses the protocol names as its enumeration type.
  list->Add(std::make_unique<TEnumeratorOption>(u"IPVersion", code++, cls, Variant(0), kProtocolType));
  return list;
}

void BM_ImportConnectionOptions(benchmark::State& state) {
  const auto list = ConnectionOptions();
  // Six entries: plain names, one MySQL-prefixed and one Oracle-prefixed name, with text, boolean,
  // integer and enumeration values.
  const std::vector<String> text = {u"MySQL.Charset=utf8mb4", u"UseUnicode=True", u"ConnectionTimeout=30",
                                    u"Protocol=mpTCP", u"Compress=true", u"Oracle.Charset=latin1"};
  TSink sink;
  // The destination is built once, outside the loop; every import writes into the same sink.
  const TOptionDest dest = OptionDestOf(sink);
  for (auto _ : state) {
    list->ImportOptions(text, dest);
    benchmark::DoNotOptimize(sink.Last);
  }
  // Reports the size of the list, 25 as built by ConnectionOptions.
  state.counters["options"] = double(list->Count());
}
BENCHMARK(BM_ImportConnectionOptions);

}  // namespace
}  // namespace vl
