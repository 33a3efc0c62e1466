// The phone remote: its handlers (PIN, sessions, lock-out, limits, bad
// input, each action's effect on what the console and its output show) and,
// over loopback, the network front (size cut-off, WebSocket pushes that need
// a session, switching off).
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QNetworkRequest>
#include <QWebSocket>

#include "app/Application.h"
#include "app/Console.h"
#include "app/Fonts.h"
#include "app/RemotePanel.h"
#include "app/RemoteServer.h"
#include "app/RemoteService.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntSaida.h"
#include "AppFixture.h"

using namespace vl;
using namespace vl::test;

namespace {

const QHostAddress kPhone(QStringLiteral("192.168.0.20"));

// Builds a request the way the service's handler receives it. QUrl splits the raw path into path
// and decoded query, and UrlSize is the raw length, so the URL cap counts the still-encoded text.
// The JSON content type is set only for POST. Callers overwrite Cookie, Peer or ContentType
// afterwards.
TRemoteRequest Request(const char* method, const char* path, const QByteArray& body = QByteArray()) {
  TRemoteRequest r;
  r.Method = method;
  const QUrl url(QString::fromUtf8(path));
  r.Path = url.path();
  r.Query = QUrlQuery(url);
  r.UrlSize = qstrlen(path);
  r.Peer = kPhone;
  r.Body = body;
  if (r.Method == "POST") r.ContentType = "application/json";
  return r;
}

// Returns the first header whose name matches exactly, or an empty array when there is none. The
// PIN test relies on that empty result to show that a wrong PIN sets no cookie.
QByteArray HeaderOf(const TRemoteReply& reply, const QByteArray& name) {
  for (const auto& [key, value] : reply.Headers)
    if (key == name) return value;
  return QByteArray();
}

}  // namespace

// Drives TRemoteService directly with hand-built requests, except theNetworkFront, which goes
// through real sockets. Tests share the console, the fake clock FNow and the session cookie
// FCookie, which init clears.
class RemoteTest : public QObject {
  Q_OBJECT

  TDriveRoot FRoot;
  TConsolePanel* FConsole = nullptr;
  // initTestCase hands this to the service as its clock. Lock-out timing is tested by adding to it
  // rather than waiting, and it is never reset between tests.
  qint64 FNow = 0;
  // Only the "name=value" part of the Set-Cookie header from LogIn, as a browser would send it
  // back. Send attaches it to every request.
  QByteArray FCookie;

  TRemoteService& Service() { return FConsole->Remote->Service(); }

  // Every request sent this way comes from kPhone and carries whatever session cookie LogIn last
  // stored.
  TRemoteReply Send(const char* method, const char* path, const QByteArray& body = QByteArray()) {
    TRemoteRequest r = Request(method, path, body);
    r.Cookie = FCookie;
    return Service().Handle(r);
  }
  // Posts the PIN without a cookie and from a chosen peer, so the lock-out can be counted per
  // address.
  TRemoteReply Enter(const QString& pin, const QHostAddress& peer = kPhone) {
    TRemoteRequest r = Request("POST", "/api/entrar", QJsonDocument(QJsonObject{{"pin", pin}}).toJson());
    r.Peer = peer;
    return Service().Handle(r);
  }
  // Of two fixed six-digit strings, picks the one that differs from the current PIN, so the result
  // is always a wrong PIN.
  QString WrongPin() const { return FConsole->Remote->Service().Pin() == "000000" ? "000001" : "000000"; }
  void LogIn() {
    const TRemoteReply reply = Enter(Service().Pin());
    QCOMPARE(reply.Status, 200);
    // split(';').first() drops the attributes such as HttpOnly and keeps the part a browser
    // returns.
    FCookie = HeaderOf(reply, "Set-Cookie").split(';').first();
  }
  // Empty string when nothing is live, so comparisons with a reference simply fail rather than
  // dereference null.
  QString Live() const { return FConsole->Live->Slide() ? FConsole->Live->Slide()->Reference : QString(); }

 private slots:
  // The console must be started before Service() is usable, because Service() is reached through
  // FConsole->Remote. The fake clock is installed once for all tests.
  void initTestCase() {
    LoadProgramFonts();
    FRoot.UseBible();
    StartUp();
    FrmConsultaPassagemBiblica->StartConsole();
    FConsole = FrmConsultaPassagemBiblica->Console;
    Service().SetClock([this] { return FNow; });
  }
  void cleanupTestCase() { ShutDown(); }
  void init() {
    // Per the PIN test, Open gives a new PIN and no earlier session survives, so each test begins
    // logged out.
    Service().Open();
    FCookie.clear();
  }

  // Nothing but the PIN form's call works without the session cookie the
  // right PIN hands out; the cookie is HttpOnly and SameSite=Strict; leaving
  // or closing the remote ends the session.
  void thePinOpensASession() {
    // The PIN is exactly six decimal digits.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(Service().Pin()).hasMatch());
    QCOMPARE(Send("GET", "/api/estado").Status, 401);
    QCOMPARE(Send("POST", "/api/projetar").Status, 401);
    // A cookie with the right name and a plausible value that the service never issued is still
    // refused.
    FCookie = QByteArray(kRemoteCookie) + "=0123456789abcdef0123456789abcdef";
    QCOMPARE(Send("GET", "/api/estado").Status, 401);
    const TRemoteReply wrong = Enter(WrongPin());
    QCOMPARE(wrong.Status, 403);
    QVERIFY(HeaderOf(wrong, "Set-Cookie").isEmpty());
    const TRemoteReply right = Enter(Service().Pin());
    QCOMPARE(right.Status, 200);
    const QByteArray cookie = HeaderOf(right, "Set-Cookie");
    QVERIFY(cookie.contains("HttpOnly"));
    QVERIFY(cookie.contains("SameSite=Strict"));
    // Each right PIN hands out a session. This one replaces the cookie from the reply checked just
    // above.
    LogIn();
    QCOMPARE(Send("GET", "/api/estado").Status, 200);
    // Leaving ends the session of the cookie sent, so the next call is refused.
    QCOMPARE(Send("POST", "/api/sair").Status, 200);
    QCOMPARE(Send("GET", "/api/estado").Status, 401);
    LogIn();
    QSignalSpy closed(&Service(), &TRemoteService::SessionsClosed);
    Service().Close();
    QCOMPARE(closed.size(), 1);
    // Once closed, the service answers 503 before any session check. The SessionsClosed signal
    // fired exactly once.
    QCOMPARE(Send("GET", "/api/estado").Status, 503);
    Service().Open();
    QCOMPARE(Send("GET", "/api/estado").Status, 401);  // a new PIN, no old session
  }

  // Five wrong PINs lock that address (however it is written) for a
  // minute, even against the right PIN; other addresses go on.
  void fiveWrongPinsLockTheAddress() {
    // kRemoteWrongPins attempts, each 403. The attempt after them is locked even with the right
    // PIN.
    for (int i = 0; i < kRemoteWrongPins; ++i) QCOMPARE(Enter(WrongPin()).Status, 403);
    const TRemoteReply locked = Enter(Service().Pin());
    QCOMPARE(locked.Status, 429);
    // The error text names the wait, 60 s here since no time has passed.
    QVERIFY(locked.Json().value("erro").toString().contains("60 s"));
    const QHostAddress mapped(QStringLiteral("::ffff:192.168.0.20"));
    // The IPv4-mapped IPv6 form of the same address counts as the same peer and is locked too.
    QCOMPARE(Enter(Service().Pin(), mapped).Status, 429);
    QCOMPARE(Enter(Service().Pin(), QHostAddress(QStringLiteral("192.168.0.21"))).Status, 200);
    // FNow did not move during the wrong attempts, so the lock began at the current FNow. One
    // millisecond before kRemoteLockMs it still holds; at exactly kRemoteLockMs it lifts.
    FNow += kRemoteLockMs - 1;
    QCOMPARE(Enter(Service().Pin()).Status, 429);
    FNow += 1;
    QCOMPARE(Enter(Service().Pin()).Status, 200);
    // A right PIN clears the count: four more wrong ones do not lock.
    for (int i = 0; i < kRemoteWrongPins - 1; ++i) QCOMPARE(Enter(WrongPin()).Status, 403);
    QCOMPARE(Enter(Service().Pin()).Status, 200);
  }

  // Bad input: a clear JSON error, the live state untouched.
  void badInputGetsAJsonError_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<int>("status");
    const QByteArray json = "application/json";
    // One byte over kRemoteMaxBody is refused with 413 before the body is parsed.
    QTest::newRow("body too large") << QByteArray("POST") << QByteArray("/api/previa")
                                    << QByteArray(kRemoteMaxBody + 1, ' ') << json << 413;
    // The 18-character prefix plus kRemoteMaxUrl letters puts the raw URL past the cap, so this is
    // 413 rather than a search error.
    QTest::newRow("URL too long") << QByteArray("GET") << "/api/buscar?texto=" + QByteArray(kRemoteMaxUrl, 'a')
                                  << QByteArray() << json << 413;
    // Only JSON bodies are accepted; a form-encoded POST is 400 even for an action that needs no
    // body.
    QTest::newRow("a form post") << QByteArray("POST") << QByteArray("/api/projetar") << QByteArray("a=1")
                                 << QByteArray("application/x-www-form-urlencoded") << 400;
    QTest::newRow("not an object") << QByteArray("POST") << QByteArray("/api/previa") << QByteArray("[1]") << json << 400;
    QTest::newRow("broken JSON") << QByteArray("POST") << QByteArray("/api/previa") << QByteArray("{") << json << 400;
    QTest::newRow("unknown") << QByteArray("GET") << QByteArray("/api/sql") << QByteArray() << json << 404;
    // Paths outside the known routes, file-like or resource-like, are 404 here and are not served
    // from disk.
    QTest::newRow("a file") << QByteArray("GET") << QByteArray("/etc/passwd") << QByteArray() << json << 404;
    QTest::newRow("a resource") << QByteArray("GET") << QByteArray("/remoto/remoto.html") << QByteArray() << json << 404;
    // A GET on an action that takes POST is 405, not 404.
    QTest::newRow("wrong method") << QByteArray("GET") << QByteArray("/api/projetar") << QByteArray() << json << 405;
    // This row expects 400, not 413, so the prefix plus kSearchMaxLength + 1 letters must fit
    // within kRemoteMaxUrl.
    QTest::newRow("search too long") << QByteArray("GET") << "/api/buscar?texto=" + QByteArray(kSearchMaxLength + 1, 'a')
                                     << QByteArray() << json << 400;
    // The query decodes to "Gn 0", a chapter 0 that cannot be parsed as a reference.
    QTest::newRow("invalid reference") << QByteArray("GET") << QByteArray("/api/buscar?texto=Gn%200") << QByteArray()
                                       << json << 400;
    QTest::newRow("no such verse") << QByteArray("POST") << QByteArray("/api/previa")
                                   << QByteArray(R"({"referencia":"Jo 3:99"})") << json << 400;
    // "referencia" must be a JSON string; a number is refused.
    QTest::newRow("no reference") << QByteArray("POST") << QByteArray("/api/previa") << QByteArray(R"({"referencia":7})")
                                  << json << 400;
    QTest::newRow("no such roteiro line") << QByteArray("POST") << QByteArray("/api/roteiro")
                                          << QByteArray(R"({"linha":99})") << json << 400;
    // "linha" must be a whole number; 0.5 is refused rather than rounded.
    QTest::newRow("roteiro line not whole") << QByteArray("POST") << QByteArray("/api/roteiro")
                                            << QByteArray(R"({"linha":0.5})") << json << 400;
  }
  void badInputGetsAJsonError() {
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(int, status);
    LogIn();
    // The state is snapshotted before the request and compared after it, so a refused request must
    // leave nothing changed that State reports.
    const QJsonObject before = Service().State();
    TRemoteRequest r = Request(method.constData(), path.constData(), body);
    r.ContentType = contentType;
    r.Cookie = FCookie;
    const TRemoteReply reply = Service().Handle(r);
    QCOMPARE(reply.Status, status);
    QVERIFY(reply.ContentType.startsWith("application/json"));
    QVERIFY(!reply.Json().value("erro").toString().isEmpty());
    QCOMPARE(Service().State(), before);
  }

  // The search lists what the window lists; a tap previews, "Projetar"
  // puts it on the output; next and previous cross chapters and books and
  // stop at the Bible's ends; the blanks toggle; the roteiro previews and
  // projects. Every reply is the new live state.
  void actionsDriveTheConsole() {
    LogIn();
    // The query decodes to "Jo 3:16", and the result carries the full book name.
    const QJsonObject found = Send("GET", "/api/buscar?texto=Jo%203%3A16").Json();
    QCOMPARE(found.value("total").toInt(), 1);
    const QJsonObject verse = found.value("resultados").toArray().first().toObject();
    QCOMPARE(verse.value("referencia").toString(), QString::fromUtf8("João 3:16"));
    QVERIFY(verse.value("texto").toString().contains(QString::fromUtf8("amou")));
    const QJsonObject words = Send("GET", "/api/buscar?texto=amou").Json();
    QVERIFY(words.value("total").toInt() > 1);

    QCOMPARE(Send("POST", "/api/previa", R"({"referencia":"João 3:16"})").Status, 200);
    QCOMPARE(FConsole->Preview->Slide()->Reference, QString::fromUtf8("João 3:16"));
    // Projecting sends the preview live. The reply is the whole state, including "aoVivo" and
    // "seguinte".
    const QJsonObject live = Send("POST", "/api/projetar").Json();
    QCOMPARE(live.value("aoVivo").toObject().value("referencia").toString(), QString::fromUtf8("João 3:16"));
    QCOMPARE(live.value("seguinte").toObject().value("referencia").toString(), QString::fromUtf8("João 3:17"));
    // A pointer comparison: the output view shows the very slide the live panel holds.
    QCOMPARE(FConsole->Saida->View->Slide(), FConsole->Live->Slide());
    QCOMPARE(FConsole->History().back().Reference, QString::fromUtf8("João 3:16"));

    const TRemoteReply stepped = Send("POST", "/api/proximo");
    QCOMPARE(stepped.Status, 200);
    QCOMPARE(Live(), QString::fromUtf8("João 3:17"));
    QCOMPARE(FConsole->Saida->View->Slide()->Reference, QString::fromUtf8("João 3:17"));
    // The stage's next verse follows the step; the slide already shown is behind.
    QCOMPARE(stepped.Json().value("seguinte").toObject().value("referencia").toString(), QString::fromUtf8("João 3:18"));
    QCOMPARE(Send("POST", "/api/anterior").Status, 200);
    QCOMPARE(Live(), QString::fromUtf8("João 3:16"));
    // A slide chosen next in line is what follows until it goes live.
    const QJsonObject chosen = Send("POST", "/api/previa", R"({"referencia":"Rm 8:28"})").Json();
    QCOMPARE(chosen.value("seguinte").toObject().value("referencia").toString(), QStringLiteral("Romanos 8:28"));

    // Each row projects From, then takes Path. The live slide must become To; when To is null, the
    // step is refused with 409.
    const struct {
      const char* From;
      const char* Path;
      const char* To;  // nullptr: refused, the live slide stays
    } steps[] = {
        {"Jo 3:36", "/api/proximo", "João 4:1"},
        {"Ml 4:6", "/api/proximo", "Mateus 1:1"},
        {"Mt 1:1", "/api/anterior", "Malaquias 4:6"},
        {"1 Co 13:4-7", "/api/proximo", "1 Coríntios 13:8"},
        {"Ap 22:21", "/api/proximo", nullptr},
        {"Gn 1:1", "/api/anterior", nullptr},
    };
    for (const auto& step : steps) {
      QCOMPARE(Send("POST", "/api/previa", QJsonDocument(QJsonObject{{"referencia", step.From}}).toJson()).Status, 200);
      // This reply is not checked; the loop reads the result through Live().
      Send("POST", "/api/projetar");
      const QString from = Live();
      const TRemoteReply reply = Send("POST", step.Path);
      QCOMPARE(reply.Status, step.To ? 200 : 409);
      QCOMPARE(Live(), step.To ? QString::fromUtf8(step.To) : from);
    }

    // "fundo" sets the background blank. Calling "preta" twice shows it toggles: black, then back
    // to normal.
    QCOMPARE(Send("POST", "/api/fundo").Json().value("tela").toString(), QStringLiteral("fundo"));
    QCOMPARE(FConsole->Saida->View->Blank(), TBlank::bkBackground);
    QCOMPARE(Send("POST", "/api/preta").Json().value("tela").toString(), QStringLiteral("preta"));
    QCOMPARE(FConsole->Saida->View->Blank(), TBlank::bkBlack);
    QCOMPARE(Send("POST", "/api/preta").Json().value("tela").toString(), QStringLiteral("normal"));
    QCOMPARE(FConsole->Saida->View->Blank(), TBlank::bkNone);

    for (const char* ref : {"Sl 23:1", "Rm 8:28"}) {
      Send("POST", "/api/previa", QJsonDocument(QJsonObject{{"referencia", ref}}).toJson());
      // With no row selected, AdicionarClick appends at the end, so the roteiro lists Salmos 23:1
      // then Romanos 8:28.
      FConsole->Roteiro->setCurrentRow(-1);
      FConsole->AdicionarClick();
    }
    const QJsonObject roteiro = Send("POST", "/api/roteiro", R"({"linha":0})").Json();
    QCOMPARE(roteiro.value("roteiro").toArray().size(), 2);
    QCOMPARE(roteiro.value("roteiroAtual").toInt(), 0);
    QCOMPARE(FConsole->Preview->Slide()->Reference, QStringLiteral("Salmos 23:1"));
    // Gênesis 1:1 is still live from the last table row, whose refused step left it there.
    QCOMPARE(Live(), QString::fromUtf8("Gênesis 1:1"));  // the roteiro only previews
    // With "aoVivo" true, the roteiro line is projected instead of only previewed.
    Send("POST", "/api/roteiro", R"({"linha":1,"aoVivo":true})");
    QCOMPARE(Live(), QString::fromUtf8("Romanos 8:28"));
  }

  // With the operator's console closed, actions are refused.
  void aClosedConsoleRefusesActions() {
    LogIn();
    // StartService runs before the checks, so later tests find the console running even if these
    // checks fail.
    FConsole->EndService();
    const TRemoteReply reply = Send("POST", "/api/fundo");
    FConsole->StartService();
    QCOMPARE(reply.Status, 409);
    QVERIFY(!reply.Json().value("erro").toString().isEmpty());
  }

  // The pages come from the program, name nothing elsewhere and forbid
  // anything elsewhere.
  void thePagesAreSelfContained() {
    // Every page and asset must contain no absolute or CDN URL, and each must send a CSP
    // restricting sources to 'self'.
    for (const char* path : {"/", "/palco", "/comum.js", "/remoto.js", "/palco.js", "/estilo.css"}) {
      const TRemoteReply page = Send("GET", path);
      QCOMPARE(page.Status, 200);
      QVERIFY(!page.Body.contains("http://") && !page.Body.contains("https://") && !page.Body.contains("//cdn"));
      QVERIFY(HeaderOf(page, "Content-Security-Policy").contains("default-src 'self'"));
    }
    // Each page is identified by an element id it must contain.
    QVERIFY(Send("GET", "/").Body.contains("id=\"busca\""));
    QVERIFY(Send("GET", "/palco").Body.contains("id=\"relogio\""));
  }

  // Over loopback: an oversized request is answered 413 and cut; a page's
  // WebSocket needs the session and gets each change; switching the remote
  // off closes the pages and the port.
  void theNetworkFront() {
    TRemotePanel& panel = *FConsole->Remote;
    // Port 0 lets the system pick a free port; Port() reports the one actually bound.
    QVERIFY(panel.TurnOn({QHostAddress(QHostAddress::LocalHost), 0}));
    QVERIFY(panel.Switch->isChecked());
    QVERIFY(panel.Info->text().contains(panel.Service().Pin()));
    const quint16 port = panel.Server().Port();
    LogIn();

    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(big.waitForConnected(5000));
    // The header promises 100000 bytes, and twice kRemoteMaxRequest bytes follow. The server must
    // answer 413 and drop the connection, which the state wait checks.
    big.write("POST /api/previa HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n");
    big.write(QByteArray(kRemoteMaxRequest * 2, 'x'));
    QTRY_VERIFY_WITH_TIMEOUT(big.state() == QAbstractSocket::UnconnectedState, 5000);
    QVERIFY(big.readAll().startsWith("HTTP/1.1 413"));

    // A WebSocket without the session cookie is closed and never counted as a page.
    QWebSocket stranger;
    QSignalSpy strangerClosed(&stranger, &QWebSocket::disconnected);
    stranger.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    QTRY_COMPARE_WITH_TIMEOUT(strangerClosed.size(), 1, 5000);
    QCOMPARE(FConsole->Remote->Server().PageCount(), 0);

    QWebSocket page;
    QSignalSpy messages(&page, &QWebSocket::textMessageReceived);
    QSignalSpy pageClosed(&page, &QWebSocket::disconnected);
    QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    request.setRawHeader("Cookie", FCookie);
    page.open(request);
    // The first message is the state sent when the page opens.
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);  // the state on opening
    QCOMPARE(panel.Server().PageCount(), 1);
    Send("POST", "/api/previa", R"({"referencia":"Jo 3:16"})");
    Send("POST", "/api/projetar");
    // More than one push may arrive, one per action, so only the last one is checked.
    QTRY_VERIFY_WITH_TIMEOUT(messages.size() >= 2, 5000);
    const QJsonObject pushed = QJsonDocument::fromJson(messages.last().first().toString().toUtf8()).object();
    QCOMPARE(pushed.value("aoVivo").toObject().value("referencia").toString(), QString::fromUtf8("João 3:16"));

    // Unchecking the switch stops listening immediately; closing the open page follows
    // asynchronously.
    panel.Switch->setChecked(false);
    QVERIFY(!panel.Server().Listening());
    QTRY_COMPARE_WITH_TIMEOUT(pageClosed.size(), 1, 5000);
    QTcpSocket after;
    after.connectToHost(QHostAddress::LocalHost, port);
    // With the port closed, a new connection cannot be made within 2 s.
    QVERIFY(!after.waitForConnected(2000));
  }
};

QTEST_MAIN(RemoteTest)
#include "Remote_test.moc"
