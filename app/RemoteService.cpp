// The phone remote's handlers.
#include "app/RemoteService.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include "app/Application.h"
#include "app/Console.h"
#include "app/Passages.h"
#include "app/Slides.h"
#include "app/UntDM.h"

namespace vl {
namespace {

// PIN digits and range go together: bounded(kPinRange) gives 0..999999, and padding to kPinDigits
// turns 4217 into "004217".
constexpr int kPinDigits = 6;
constexpr int kPinRange = 1000000;
// 16 random bytes become a 32-character lowercase hex token in NewToken.
constexpr int kTokenBytes = 16;
// When a 33rd session is added in Enter, the oldest token is dropped.
constexpr qsizetype kMaxSessions = 32;
// Only when the attempts table holds more addresses than this does Enter purge entries whose lock
// has run out.
constexpr qsizetype kMaxAddresses = 1024;
// Column index passed to TRudQuery::Text in Search for each result's text.
constexpr int kTextField = 3;
constexpr char kJson[] = "application/json; charset=utf-8";

// Texts sent to the phone in the "erro" field; %1 is filled by QString::arg where it appears.
constexpr char kWrongPin[] = "PIN incorreto.";
constexpr char kLocked[] = "Muitos PINs incorretos deste endereço; tente de novo em %1 s.";
constexpr char kNoSession[] = "Digite o PIN para continuar.";
constexpr char kNotFound[] = "Endereço desconhecido.";
constexpr char kBadMethod[] = "Método não permitido.";
constexpr char kTooLarge[] = "Pedido grande demais.";
constexpr char kNotJson[] = "O corpo do pedido deve ser um objeto JSON (application/json).";
constexpr char kConsoleClosed[] = "O console do operador está fechado.";
constexpr char kNoReference[] = "Referência não encontrada: %1";
constexpr char kInvalidReference[] = "Referência inválida";
constexpr char kSearchTooLong[] = "Busca longa demais (até %1 letras).";
constexpr char kNothingNext[] = "Não há versículo próximo para projetar.";
constexpr char kNoVerseBeside[] = "Não há versículo depois ou antes do que está ao vivo.";
constexpr char kNoEntry[] = "O roteiro não tem essa linha.";
constexpr char kClosed[] = "O controle remoto está desligado.";

// The pages and their scripts: a fixed table; no path names a file.
struct TStatic {
  // Compared exactly with the request path; no query or prefix matching.
  const char* Path;
  // A Qt resource path, read from the compiled-in resources, not from disk.
  const char* Resource;
  const char* Type;
};
constexpr TStatic kStatic[] = {
    {"/", ":/remoto/remoto.html", "text/html; charset=utf-8"},
    {"/palco", ":/remoto/palco.html", "text/html; charset=utf-8"},
    {"/remoto.js", ":/remoto/remoto.js", "text/javascript; charset=utf-8"},
    {"/palco.js", ":/remoto/palco.js", "text/javascript; charset=utf-8"},
    {"/comum.js", ":/remoto/comum.js", "text/javascript; charset=utf-8"},
    {"/estilo.css", ":/remoto/estilo.css", "text/css; charset=utf-8"},
};

// Sent with every reply: nothing from elsewhere, nothing kept, no framing.
const QList<QPair<QByteArray, QByteArray>>& CommonHeaders() {
  // Built on first use and appended by Handle to every reply, error replies included.
  static const QList<QPair<QByteArray, QByteArray>> headers = {
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
      {"Content-Security-Policy", "default-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'"},
  };
  return headers;
}

// Compact JSON body with the JSON content type; status defaults to 200.
TRemoteReply JsonReply(const QJsonObject& body, int status = 200) {
  TRemoteReply reply;
  reply.Status = status;
  reply.ContentType = kJson;
  reply.Body = QJsonDocument(body).toJson(QJsonDocument::Compact);
  return reply;
}

// Error bodies have the single key "erro", e.g. {"erro":"PIN incorreto."} with status 403.
TRemoteReply Error(int status, const QString& text) { return JsonReply({{"erro", text}}, status); }

TRemoteReply Error(int status, const char* text) { return Error(status, QString::fromUtf8(text)); }

TRemoteReply Ok() { return JsonReply({{"ok", true}}); }

// An absent slide becomes JSON null, so the page can test for null instead of a missing key.
QJsonValue SlideJson(const std::optional<TSlide>& slide) {
  if (!slide) return QJsonValue::Null;
  return QJsonObject{{"referencia", slide->Reference}, {"texto", slide->Text}};
}

// bkNone, and any value not listed, falls through to "normal".
QString BlankName(TBlank blank) {
  switch (blank) {
    case TBlank::bkBackground: return QStringLiteral("fundo");
    case TBlank::bkBlack: return QStringLiteral("preta");
    case TBlank::bkNone: break;
  }
  return QStringLiteral("normal");
}

// Milliseconds since the first call, on a monotonic QElapsedTimer, so lock-outs are not moved by
// wall-clock changes. This is the default FClock.
qint64 SteadyMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

QByteArray NewToken() {
  QByteArray bytes(kTokenBytes, Qt::Uninitialized);
  QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
  return bytes.toHex();
}

// Compares all of both texts whatever differs first.
bool SameText(const QByteArray& a, const QByteArray& b) {
  // A length mismatch returns at once. For equal lengths, each byte pair's XOR is ORed into diff,
  // so the loop always runs to the end.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

QByteArray SessionCookie(const QByteArray& token) {
  // HttpOnly keeps page scripts from reading the token. SameSite=Strict keeps browsers from
  // sending it on requests started by another site.
  return QByteArray(kRemoteCookie) + '=' + token + "; Path=/; HttpOnly; SameSite=Strict";
}

}  // namespace

// A body that is not a JSON object yields an empty object.
QJsonObject TRemoteReply::Json() const { return QJsonDocument::fromJson(Body).object(); }

// Scanned in order by Handle; /api/entrar is the only route that works without a session.
const TRemoteService::TRoute TRemoteService::kRoutes[] = {
    {"POST", "/api/entrar", false, &TRemoteService::Enter},
    {"POST", "/api/sair", true, &TRemoteService::Leave},
    {"GET", "/api/estado", true, &TRemoteService::GetState},
    {"GET", "/api/buscar", true, &TRemoteService::Search},
    {"POST", "/api/previa", true, &TRemoteService::Preview},
    {"POST", "/api/projetar", true, &TRemoteService::Project},
    {"POST", "/api/proximo", true, &TRemoteService::Next},
    {"POST", "/api/anterior", true, &TRemoteService::Previous},
    {"POST", "/api/fundo", true, &TRemoteService::Background},
    {"POST", "/api/preta", true, &TRemoteService::Black},
    {"POST", "/api/roteiro", true, &TRemoteService::Roteiro},
};

TRemoteService::TRemoteService(TConsolePanel* console, QObject* parent)
    : QObject(parent), FConsole(console), FClock(SteadyMs) {}

// Clearing sessions and attempts means no token or lock from an earlier PIN survives the new one.
void TRemoteService::Open() {
  FSessions.clear();
  FAttempts.clear();
  FPin = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(kPinRange), kPinDigits, 10, QLatin1Char('0'));
}

// An empty PIN makes IsOpen false, so Handle answers 503 to everything until Open runs again.
void TRemoteService::Close() {
  FPin.clear();
  FSessions.clear();
  FAttempts.clear();
  emit SessionsClosed();
}

TRemoteReply TRemoteService::Handle(const TRemoteRequest& request) {
  // Checks run in a fixed order: closed (503), size (413), route and method (405), session (401),
  // JSON body (400), console running (409), then the action. A path matching no route falls
  // through to Page.
  TRemoteReply reply = [&] {
    if (!IsOpen()) return Error(503, kClosed);
    // Limits are checked before any body parsing or session lookup.
    if (request.UrlSize > kRemoteMaxUrl || request.Body.size() > kRemoteMaxBody) return Error(413, kTooLarge);
    bool pathKnown = false;
    for (const TRoute& route : kRoutes) {
      if (request.Path != QLatin1String(route.Path)) continue;
      pathKnown = true;
      // A known path with another method keeps pathKnown set, so GET /api/entrar gives 405 rather
      // than 404.
      if (request.Method != route.Method) continue;
      if (route.NeedsSession && SessionOf(request.Cookie).isEmpty()) return Error(401, kNoSession);
      QJsonObject body;
      if (request.Method == "POST") {
        // JSON only: a form posted from another site is refused.
        const QJsonDocument doc = QJsonDocument::fromJson(request.Body);
        if (!request.ContentType.startsWith("application/json") || (!request.Body.isEmpty() && !doc.isObject()))
          return Error(400, kNotJson);
        body = doc.object();
      }
      // Leave is exempt so a phone can sign out after the console closes. Enter needs no session
      // and skips this check too.
      if (route.NeedsSession && route.Action != &TRemoteService::Leave && !FConsole->Running())
        return Error(409, kConsoleClosed);
      return (this->*route.Action)(request, body);
    }
    if (pathKnown) return Error(405, kBadMethod);
    return Page(request);
  }();
  // Appended after the reply is chosen, so every branch, errors included, carries the common
  // headers.
  reply.Headers += CommonHeaders();
  return reply;
}

TRemoteReply TRemoteService::Page(const TRemoteRequest& request) const {
  for (const TStatic& page : kStatic) {
    if (request.Path != QLatin1String(page.Path)) continue;
    // Only GET fetches a page; any other method on a page path is 405.
    if (request.Method != "GET") return Error(405, kBadMethod);
    QFile file(QString::fromLatin1(page.Resource));
    file.open(QIODevice::ReadOnly);  // compiled in: cannot fail
    TRemoteReply reply;
    reply.ContentType = page.Type;
    reply.Body = file.readAll();
    return reply;
  }
  return Error(404, kNotFound);
}

QString TRemoteService::PeerKey(const QHostAddress& peer) const {
  // An IPv4 peer on a dual-stack socket is one address, however it is written.
  bool isV4 = false;
  // toIPv4Address also accepts an IPv4-mapped IPv6 address, so the mapped and plain forms share
  // one key in FAttempts.
  const quint32 v4 = peer.toIPv4Address(&isV4);
  return isV4 ? QHostAddress(v4).toString() : peer.toString();
}

void TRemoteService::ForgetOldLocks() {
  const qint64 now = FClock();
  // Erases every entry whose LockedUntil is not in the future, including entries that only count
  // wrong PINs (LockedUntil 0).
  for (auto it = FAttempts.begin(); it != FAttempts.end();)
    it = it->LockedUntil <= now ? FAttempts.erase(it) : std::next(it);
}

TRemoteReply TRemoteService::Enter(const TRemoteRequest& request, const QJsonObject& body) {
  const QString key = PeerKey(request.Peer);
  const qint64 now = FClock();
  // operator[] creates a zeroed entry for a new address; a right PIN removes it again at the
  // remove() call.
  TAttempts& attempts = FAttempts[key];
  // The lock is checked before the PIN, so even the right PIN is refused while it lasts.
  if (attempts.LockedUntil > now) {
    // Rounds up to whole seconds: 1500 ms left gives 2 s and 1000 ms gives 1 s.
    const qint64 seconds = (attempts.LockedUntil - now + 999) / 1000;
    return Error(429, QString::fromUtf8(kLocked).arg(seconds));
  }
  // A missing or non-string "pin" becomes an empty string, which never equals a six-digit PIN.
  if (!SameText(body.value(QStringLiteral("pin")).toString().toUtf8(), FPin.toUtf8())) {
    // On the kRemoteWrongPins-th wrong PIN in a row, Wrong resets to 0 and the address is locked
    // for kRemoteLockMs. Counting starts over once the lock ends.
    if (++attempts.Wrong >= kRemoteWrongPins) attempts = {0, now + kRemoteLockMs};
    if (FAttempts.size() > kMaxAddresses) ForgetOldLocks();
    return Error(403, kWrongPin);
  }
  // A right PIN wipes the address's record, so earlier wrong PINs no longer count toward a lock.
  FAttempts.remove(key);
  const QByteArray token = NewToken();
  FSessions.append(token);
  if (FSessions.size() > kMaxSessions) FSessions.removeFirst();
  TRemoteReply reply = Ok();
  reply.Headers.append({"Set-Cookie", SessionCookie(token)});
  return reply;
}

TRemoteReply TRemoteService::Leave(const TRemoteRequest& request, const QJsonObject&) {
  FSessions.removeAll(SessionOf(request.Cookie));
  TRemoteReply reply = Ok();
  // An empty value with Max-Age=0 makes the browser drop the cookie.
  reply.Headers.append({"Set-Cookie", SessionCookie(QByteArray()) + "; Max-Age=0"});
  return reply;
}

// Splits the Cookie header on ';'. For "a=1; vl_sessao=ab12" the trimmed part "vl_sessao=ab12"
// yields "ab12", which is compared with each live token. Returns the stored token, or an empty
// array if none matches.
QByteArray TRemoteService::SessionOf(const QByteArray& cookieHeader) const {
  const QByteArray prefix = QByteArray(kRemoteCookie) + '=';
  for (const QByteArray& part : cookieHeader.split(';')) {
    const QByteArray cookie = part.trimmed();
    if (!cookie.startsWith(prefix)) continue;
    const QByteArray token = cookie.mid(prefix.size());
    for (const QByteArray& session : FSessions)
      if (SameText(session, token)) return session;
  }
  return QByteArray();
}

bool TRemoteService::HasSession(const QByteArray& cookieHeader) const { return !SessionOf(cookieHeader).isEmpty(); }

QJsonObject TRemoteService::State() const {
  const auto& live = FConsole->Live->Slide();
  const auto& preview = FConsole->Preview->Slide();
  // The stage's next verse: the slide next in line until it has gone live,
  // then the verse after the live one.
  std::optional<TSlide> following = !FConsole->PreviewShown() && preview != live ? preview : std::nullopt;
  // With no pending preview, the stage is shown the verse after the live one, if VerseBeside finds
  // it.
  if (!following && live) {
    if (const auto beside = VerseBeside(live->Ref, 1)) following = SlideOf(*beside);
  }
  QJsonArray roteiro;
  const TBookList books = BookList();
  // The book list is loaded once and reused to format each roteiro reference.
  for (const TBibleReference& ref : FConsole->RoteiroRefs()) roteiro.append(ReferenceText(ref, books));
  return {{"console", FConsole->Running()},
          {"aoVivo", SlideJson(live)},
          {"tela", BlankName(FConsole->Live->Blank())},
          {"proximo", SlideJson(preview)},
          {"seguinte", SlideJson(following)},
          {"roteiro", roteiro},
          {"roteiroAtual", FConsole->Roteiro->currentRow()}};
}

TRemoteReply TRemoteService::StateReply() const { return JsonReply(State()); }

TRemoteReply TRemoteService::GetState(const TRemoteRequest&, const QJsonObject&) { return StateReply(); }

TRemoteReply TRemoteService::Search(const TRemoteRequest& request, const QJsonObject&) {
  // The "texto" query item is fully percent-decoded and trimmed before its length is checked.
  const QString typed = request.Query.queryItemValue(QStringLiteral("texto"), QUrl::FullyDecoded).trimmed();
  if (typed.size() > kSearchMaxLength) return Error(400, QString::fromUtf8(kSearchTooLong).arg(kSearchMaxLength));
  QJsonArray results;
  // Empty text answers zero results without querying.
  if (typed.isEmpty()) return JsonReply({{"resultados", results}, {"total", 0}});
  const TBookList books = BookList();
  const TRudQuery* found = SearchInto(typed, DM->RudQueryRemoto, DM->RudQueryRemotoPassagem, books);
  if (found == nullptr) return Error(400, kInvalidReference);
  const int total = found->RecordCount();
  // "total" reports every match, but at most kRemoteMaxResults rows are read. Rows with no verse
  // are skipped, so fewer may be sent.
  for (int row = 0; row < std::min(total, kRemoteMaxResults); ++row) {
    const auto ref = VerseAt(*found, row);
    if (!ref) continue;
    results.append(QJsonObject{{"referencia", ReferenceText(*ref, books)}, {"texto", found->Text(row, kTextField)}});
  }
  return JsonReply({{"resultados", results}, {"total", total}});
}

TRemoteReply TRemoteService::Preview(const TRemoteRequest&, const QJsonObject& body) {
  const QString typed = body.value(QStringLiteral("referencia")).toString();
  // Overlong text is not parsed at all. The error below echoes at most kSearchMaxLength characters
  // of it.
  const auto ref = typed.size() <= kSearchMaxLength ? ParseReference(typed, BookList()) : std::nullopt;
  const auto slide = ref ? SlideOf(*ref) : std::nullopt;
  if (!slide) return Error(400, QString::fromUtf8(kNoReference).arg(typed.left(kSearchMaxLength)));
  FConsole->SetPreview(slide);
  return StateReply();
}

TRemoteReply TRemoteService::Project(const TRemoteRequest&, const QJsonObject&) {
  // Nothing in preview gives 409 instead of calling ProjetarClick.
  if (!FConsole->Preview->Slide()) return Error(409, kNothingNext);
  FConsole->ProjetarClick();
  return StateReply();
}

TRemoteReply TRemoteService::Next(const TRemoteRequest&, const QJsonObject&) {
  // StepLive reports false when no verse exists in that direction, which gives 409.
  return FConsole->StepLive(1) ? StateReply() : Error(409, kNoVerseBeside);
}

TRemoteReply TRemoteService::Previous(const TRemoteRequest&, const QJsonObject&) {
  return FConsole->StepLive(-1) ? StateReply() : Error(409, kNoVerseBeside);
}

TRemoteReply TRemoteService::Background(const TRemoteRequest&, const QJsonObject&) {
  FConsole->FundoClick();
  return StateReply();
}

TRemoteReply TRemoteService::Black(const TRemoteRequest&, const QJsonObject&) {
  FConsole->PretaClick();
  return StateReply();
}

TRemoteReply TRemoteService::Roteiro(const TRemoteRequest&, const QJsonObject& body) {
  const QJsonValue row = body.value(QStringLiteral("linha"));
  // "linha" must be a JSON number. A missing or non-number value, or a row ChooseRoteiro rejects,
  // gives 400.
  if (!row.isDouble() || !FConsole->ChooseRoteiro(row.toInt(-1))) return Error(400, kNoEntry);
  // With "aoVivo": true the chosen roteiro line is also projected.
  if (body.value(QStringLiteral("aoVivo")).toBool()) FConsole->ProjetarClick();
  return StateReply();
}

}  // namespace vl
