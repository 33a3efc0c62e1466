// The data module's declared content: connection string, SQL, parameters
// and fields, opened in definition order.
#include "app/UntDM.h"

namespace vl {

TDM* DM = nullptr;

namespace {

// The connection's Mode, set apart from the connection string, which names the same sharing mode
// in its own "Mode=" pair.
constexpr char16_t kShareDenyNone[] = u"Share Deny None";

// The size numbers are passed through as they stand; only the name differs from one parameter to
// the next.
TParam TextParam(const char16_t* name) {
  // Every parameter is declared alike: nullable Unicode text, NULL at first.
  return TParam{name, TFieldType::ftWideString, 510, 255, 255, true, Variant::Null()};
}

// Takes the vectors by value and moves them into the query, so callers can pass braced lists in
// place. The query is bound but not opened; each SQL line is converted from UTF-8 by S, which
// keeps accented aliases such as "CAPÍTULO" intact.
void Declare(TRudQuery& q, TSqlConnection& conn, std::vector<const char*> sqlUtf8, std::vector<TParam> params,
             std::vector<TFieldDef> fields) {
  std::vector<String> lines;
  for (const char* line : sqlUtf8) lines.push_back(S(line));
  q.Connection = &conn;
  q.SetSQL(std::move(lines));
  q.Parameters = std::move(params);
  q.FieldDefs = std::move(fields);
}

}  // namespace

String BibleConnectionString() {
  // Adjacent literals join into one string at compile time; the pairs are separated by ';', with
  // none after the last.
  return S("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Versalume\\biblia_nvi.mdb;Mode=Share Deny None;"
           "Persist Security Info=False;Jet OLEDB:System database=\"\";Jet OLEDB:Registry Path=\"\";"
           "Jet OLEDB:Database Password=\"\";Jet OLEDB:Engine Type=5;Jet OLEDB:Database Locking Mode=1;"
           "Jet OLEDB:Global Partial Bulk Ops=2;Jet OLEDB:Global Bulk Transactions=1;"
           "Jet OLEDB:New Database Password=\"\";Jet OLEDB:Create System Database=False;"
           "Jet OLEDB:Encrypt Database=False;Jet OLEDB:Don't Copy Locale on Compact=False;"
           "Jet OLEDB:Compact Without Replica Repair=False;Jet OLEDB:SFP=False");
}

TDM::TDM() {
  using enum TFieldType;
  // Everything on the connection is set before SqlConexao.Open at the end of the constructor.
  SqlConexao.ConnectionString = BibleConnectionString();
  SqlConexao.LoginPrompt = false;
  SqlConexao.Mode = kShareDenyNone;

  // The LIKE pattern is the parameter's whole value, so any wildcard must already be in it. The
  // accented aliases must match the field definitions and the field names the windows' data-aware
  // controls bind to.
  Declare(RudQuery1, SqlConexao,
          {"select l.nome as LIVRO, b.capitulo as CAPÍTULO,b.versiculo as VERSÍCULO, b.texto as TEXTO ",
           "from  biblia as b", "inner join livros as l", "on l.codigo = b.livro", "where b.texto like:plocalizar",
           "order by livro,capitulo,versiculo", ""},
          {TextParam(u"plocalizar")},
          {{u"LIVRO", ftWideString, 18}, {S("CAPÍTULO"), ftSmallint, 0}, {S("VERSÍCULO"), ftSmallint, 0},
           {u"TEXTO", ftWideMemo, 0}});
  // Takes no parameters. The join with biblia plus distinct lists each book once, and only if it
  // has at least one verse.
  Declare(RudQuery2, SqlConexao,
          {"select distinct  l.codigo, l.nome", "from livros as l", "inner join biblia as b", "on l.codigo = b.livro",
           "order by l.codigo", ""},
          {}, {{u"nome", ftWideString, 18}, {u"codigo", ftSmallint, 0}});
  Declare(RudQuery3, SqlConexao,
          {"select distinct b.capitulo, b.livro, l.codigo", "from livros as l", "inner join biblia as b",
           "on l.codigo = b.livro", "where b.livro=:plocalizar", "order by b.capitulo"},
          {TextParam(u"plocalizar")},
          {{u"capitulo", ftSmallint, 0}, {u"livro", ftSmallint, 0}, {u"codigo", ftSmallint, 0}});
  Declare(RudQuery4, SqlConexao,
          {"select distinct b.capitulo, b.livro, l.codigo,b.versiculo,b.texto", "from livros as l",
           "inner join biblia as b", "on l.codigo = b.livro", "where b.livro=:plocalizar",
           "and b.capitulo=:plocalizarcapitulo", "order by b.capitulo,b.versiculo"},
          {TextParam(u"plocalizar"), TextParam(u"plocalizarcapitulo")},
          {{u"capitulo", ftSmallint, 0}, {u"livro", ftSmallint, 0}, {u"codigo", ftSmallint, 0},
           {u"versiculo", ftSmallint, 0}, {u"texto", ftWideMemo, 0}});
  // Declared with no field definitions, unlike the other verse queries.
  Declare(RudQuery5, SqlConexao,
          {"select  l.nome as LIVRO,b.capitulo as CAPÍTULO,b.versiculo as VERSÍCULO,", "b.texto as TEXTO",
           "from biblia as b", "inner join livros   as l", "on b.livro = l.codigo", "where b.livro=:plocalizar",
           "and b.capitulo=:plocalizarcapitulo", "and b.versiculo=:plocalizarversiculo",
           "order by livro, capitulo, versiculo"},
          {TextParam(u"plocalizar"), TextParam(u"plocalizarcapitulo"), TextParam(u"plocalizarversiculo")}, {});

  // A copy of RudQuery1's definitions, reused below because each of these queries returns the same
  // four columns.
  const std::vector<TFieldDef> verseFields = RudQuery1.FieldDefs;
  // "between" is inclusive: with pprimeiro 3 and pultimo 5, verses 3, 4 and 5 of the chapter are
  // listed, in verse order.
  const std::vector<const char*> passageSql = {
      "select l.nome as LIVRO, b.capitulo as CAPÍTULO, b.versiculo as VERSÍCULO, b.texto as TEXTO",
      "from biblia as b", "inner join livros as l", "on l.codigo = b.livro",
      "where b.livro = :plivro and b.capitulo = :pcapitulo", "and b.versiculo between :pprimeiro and :pultimo",
      "order by b.versiculo"};
  // The remote's text search is the window's.
  RudQueryRemoto.Connection = &SqlConexao;
  // This must follow RudQuery1's Declare, since it copies that query's SQL and its parameter list.
  RudQueryRemoto.SetSQL(RudQuery1.SQL());
  RudQueryRemoto.Parameters = RudQuery1.Parameters;
  RudQueryRemoto.FieldDefs = verseFields;
  // The three queries share one SQL text, but each keeps its own parameters and rows.
  for (TRudQuery* q : {&RudQueryPassagem, &RudQuerySlide, &RudQueryRemotoPassagem})
    Declare(*q, SqlConexao, passageSql,
            {TextParam(u"plivro"), TextParam(u"pcapitulo"), TextParam(u"pprimeiro"), TextParam(u"pultimo")}, verseFields);
  for (TRudQuery* q : {&RudQueryLivro, &RudQueryVizinho})
    Declare(*q, SqlConexao,
            {"select l.nome as LIVRO, b.capitulo as CAPÍTULO, b.versiculo as VERSÍCULO, b.texto as TEXTO",
             "from biblia as b", "inner join livros as l", "on l.codigo = b.livro", "where b.livro = :plivro",
             "order by b.capitulo, b.versiculo"},
            {TextParam(u"plivro")}, verseFields);

  // Only these five are opened here. With every parameter still NULL, each "where" comparison is
  // unknown, so RudQuery1, 3, 4 and 5 start with no rows; only RudQuery2 lists anything.
  SqlConexao.Open();
  for (TRudQuery* q : {&RudQuery1, &RudQuery2, &RudQuery3, &RudQuery4, &RudQuery5}) q->Open();
}

}  // namespace vl
