// The phone remote in a real browser: Debian's chromium, headless, driven
// through its DevTools protocol by a small client of our own (one WebSocket,
// a handful of commands), against the program as built, started with the
// remote on a free loopback port in the X session that
// scripts/app-remote-browser.sh provides (one screen split into two
// monitors, so the console's output covers the second). As a phone would:
// the PIN, "Jo 3:16" searched, the result tapped and sent live, the next
// verse, blanking; the stage view in a second page follows. What is live is
// checked twice: by the program's own state (/api/estado) and by the pixels
// of the projector, against the slide drawn here by the program's own code
// (and unlike the slide of the verse beside it).
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>

#include "app/Fonts.h"
#include "app/Passages.h"
#include "app/RemotePanel.h"
#include "app/Application.h"
#include "app/SlideView.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"
#include "AppFixture.h"
#include "TestEnv.h"

using namespace vl;
using namespace vl::test;

namespace {

constexpr int kWaitMs = 30000;
// The program's start, the Bible read and the remote on: long in a
// sanitizer build on a busy machine.
constexpr int kStartMs = 180000;
// The phone's viewport (portrait) and the stage screen's.
constexpr QSize kPhone(390, 844);
constexpr QSize kStage(1280, 720);
// Two pictures of the projector are the same slide when fewer than this
// share of their pixels differ by more than kChannelSlack in a channel
// (antialiasing may differ at the edges of the letters).
constexpr double kSameSlide = 0.002;
constexpr int kChannelSlack = 48;

// The share of pixels of `a` and `b` (same size) that differ visibly; 1 for
// pictures of different sizes.
double Mismatch(const QImage& a, const QImage& b) {
  if (a.size() != b.size() || a.isNull()) return 1;
  const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
  qint64 differing = 0;
  for (int row = 0; row < x.height(); ++row) {
    const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col) {
      if (std::abs(qRed(p[col]) - qRed(q[col])) > kChannelSlack ||
          std::abs(qGreen(p[col]) - qGreen(q[col])) > kChannelSlack ||
          std::abs(qBlue(p[col]) - qBlue(q[col])) > kChannelSlack)
        ++differing;
    }
  }
  return double(differing) / double(qint64(x.width()) * x.height());
}

QString JsString(const QString& text) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

// The DevTools protocol over the browser's WebSocket: a command waits for its
// reply; events are not needed (pages are polled).
class TDevTools {
 public:
  bool Open(const QUrl& url) {
    QObject::connect(&FSocket, &QWebSocket::textMessageReceived, [this](const QString& text) {
      const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
      if (message.contains(QStringLiteral("id"))) FReplies.insert(message.value(QStringLiteral("id")).toInt(), message);
    });
    FSocket.open(url);
    return QTest::qWaitFor([this] { return FSocket.state() == QAbstractSocket::ConnectedState; }, kWaitMs);
  }
  // The command's result; an error reply or none in time ends in Error().
  QJsonObject Call(const QString& method, const QJsonObject& params = {}, const QString& session = {}) {
    const int id = ++FLastId;
    QJsonObject command{{"id", id}, {"method", method}, {"params", params}};
    if (!session.isEmpty()) command.insert(QStringLiteral("sessionId"), session);
    FSocket.sendTextMessage(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
    if (!QTest::qWaitFor([&] { return FReplies.contains(id); }, kWaitMs)) {
      FError = method + QStringLiteral(": no reply");
      return {};
    }
    const QJsonObject reply = FReplies.take(id);
    if (reply.contains(QStringLiteral("error"))) {
      FError = method + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(reply.value("error").toObject()).toJson());
      return {};
    }
    return reply.value(QStringLiteral("result")).toObject();
  }
  const QString& Error() const { return FError; }
  void Close() { FSocket.close(); }

 private:
  QWebSocket FSocket;
  int FLastId = 0;
  QHash<int, QJsonObject> FReplies;
  QString FError;
};

// A page (tab) of the browser with a viewport of its own, driven by real
// mouse and keyboard input.
class TPage {
 public:
  TPage(TDevTools& tools, QSize viewport, bool mobile) : FTools(tools) {
    const QString target =
        tools.Call(QStringLiteral("Target.createTarget"), {{"url", "about:blank"}}).value("targetId").toString();
    FSession = tools.Call(QStringLiteral("Target.attachToTarget"), {{"targetId", target}, {"flatten", true}})
                   .value("sessionId")
                   .toString();
    Call("Emulation.setDeviceMetricsOverride",
         {{"width", viewport.width()}, {"height", viewport.height()}, {"deviceScaleFactor", 1}, {"mobile", mobile}});
  }
  bool Ready() const { return !FSession.isEmpty(); }
  QJsonObject Call(const char* method, const QJsonObject& params = {}) {
    return FTools.Call(QString::fromLatin1(method), params, FSession);
  }
  void Navigate(const QString& url) { Call("Page.navigate", {{"url", url}}); }
  // The value of a JavaScript expression (a promise's, once settled).
  QJsonValue Eval(const QString& expression) {
    const QJsonObject result =
        Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}});
    return result.value("result").toObject().value("value");
  }
  bool WaitFor(const QString& condition) {
    return QTest::qWaitFor([&] { return Eval(condition).toBool(); }, kWaitMs);
  }
  // A click in the middle of the element `element` (an expression) finds.
  bool Click(const QString& element) {
    const QJsonObject at = Eval(QStringLiteral("(() => { const e = %1; if (!e) return null;"
                                               " e.scrollIntoView({block: 'center'});"
                                               " const r = e.getBoundingClientRect();"
                                               " return {x: r.x + r.width / 2, y: r.y + r.height / 2}; })()")
                                    .arg(element))
                               .toObject();
    if (at.isEmpty()) return false;
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
      Call("Input.dispatchMouseEvent",
           {{"type", type}, {"x", at.value("x")}, {"y", at.value("y")}, {"button", "left"}, {"clickCount", 1}});
    return true;
  }
  void Type(const QString& text) { Call("Input.insertText", {{"text", text}}); }
  QString Text(const char* id) {
    return Eval(QStringLiteral("document.getElementById('%1').textContent").arg(QLatin1String(id))).toString();
  }
  bool ShowsText(const char* id, const QString& text) {
    return WaitFor(QStringLiteral("document.getElementById('%1').textContent === %2").arg(QLatin1String(id), JsString(text)));
  }
  bool Shown(const char* id) {
    return WaitFor(QStringLiteral("!document.getElementById('%1').hidden").arg(QLatin1String(id)));
  }
  bool Screenshot(const QString& path) {
    const QByteArray png =
        QByteArray::fromBase64(Call("Page.captureScreenshot", {{"format", "png"}}).value("data").toString().toLatin1());
    QFile file(path);
    return !png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
  }

 private:
  TDevTools& FTools;
  QString FSession;
};

QString Element(const char* selector) { return QStringLiteral("document.querySelector('%1')").arg(QLatin1String(selector)); }

}  // namespace

class RemoteBrowserTest : public QObject {
  Q_OBJECT

  TDriveRoot FRoot;
  QTemporaryDir FProfile;
  QProcess FProgram;
  QProcess FBrowser;
  TDevTools FTools;
  std::unique_ptr<TPage> FPhone;
  QString FAddress;  // "http://127.0.0.1:PORT/"
  QString FPin;
  QString FShots;

  // The program's state as the remote reads it.
  QJsonObject State() { return FPhone->Eval(QStringLiteral("fetch('/api/estado').then(r => r.json())")).toObject(); }

  // The monitor the program projects on: the one its main window is not on.
  static QScreen* ProjectorScreen() {
    for (QScreen* screen : QGuiApplication::screens())
      if (screen != QGuiApplication::primaryScreen()) return screen;
    return QGuiApplication::primaryScreen();
  }
  static QImage Projector() { return ProjectorScreen()->grabWindow(0).toImage(); }

  // The projector as the program draws `reference` (or a blank) on it.
  static QImage Drawn(const char* reference, TBlank blank = TBlank::bkNone) {
    const QSize size = ProjectorScreen()->geometry().size();
    TSlideView view;
    view.SetStyle(FrmConsultaPassagemBiblica->DBMemo3->FontChoice(), FrmConsultaPassagemBiblica->DBMemo3->BackgroundColor());
    view.SetDesignSize(size);
    view.resize(size);
    if (reference != nullptr) view.SetSlide(SlideOf(*ParseReference(QString::fromUtf8(reference), BookList())));
    view.SetBlank(blank);
    return view.grab().toImage();
  }

  // Waits until the projector shows `expected`; then checks it does not show
  // `other` (the slide next to it), so the comparison tells verses apart.
  void CheckProjector(const QImage& expected, const QImage& other, const char* what) {
    QImage shot;
    const bool same = QTest::qWaitFor([&] { return Mismatch(shot = Projector(), expected) < kSameSlide; }, kWaitMs);
    const double mismatch = Mismatch(shot, expected);
    qInfo("projector against %s: %.5f of the pixels differ; against the other slide: %.5f", what, mismatch,
          Mismatch(shot, other));
    if (!same) shot.save(QDir::tempPath() + QStringLiteral("/app-remote-browser-projector.png"));
    QVERIFY2(mismatch < kSameSlide, qPrintable(QStringLiteral("the projector does not show %1: %2 of its pixels differ")
                                                   .arg(QString::fromUtf8(what)).arg(mismatch)));
    QVERIFY2(Mismatch(shot, other) > 10 * kSameSlide, "the comparison does not tell the slides apart");
  }

  void CheckLive(const char* reference) {
    const QJsonObject state = State();
    QCOMPARE(state.value("tela").toString(), QStringLiteral("normal"));
    const QJsonObject live = state.value("aoVivo").toObject();
    QCOMPARE(live.value("referencia").toString(), QString::fromUtf8(reference));
    const auto slide = SlideOf(*ParseReference(QString::fromUtf8(reference), BookList()));
    QCOMPARE(live.value("texto").toString(), slide->Text);
  }

 private slots:
  void initTestCase() {
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    VL_QT_NEEDS(!chromium.isEmpty(), "Debian's chromium for the remote's browser test (scripts/install-deps.sh)");
    QVERIFY2(QGuiApplication::screens().size() == 2, "needs two monitors: run it with scripts/app-remote-browser.sh");
    FShots = qEnvironmentVariable("VL_SHOTS_DIR", QDir::tempPath());
    QDir().mkpath(FShots);
    FRoot.UseBible();
    LoadProgramFonts();
    StartUp();

    // A free loopback port for the remote.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    FProgram.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FProgram.start(QStringLiteral(VERSALUME_EXE),
                   {QStringLiteral("--remoto=127.0.0.1:%1").arg(port), QString::fromLatin1(kPrintPinOption)});
    const QRegularExpression printed(QStringLiteral("^remoto: (http://\\S+) PIN (\\d{6})$"));
    QRegularExpressionMatch match;
    const bool printedInTime = QTest::qWaitFor([&] {
      while (FProgram.canReadLine()) match = printed.match(QString::fromUtf8(FProgram.readLine()).trimmed());
      return match.hasMatch() || FProgram.state() == QProcess::NotRunning;
    }, kStartMs);
    QVERIFY2(printedInTime && match.hasMatch(), "the program did not print the remote's address and PIN");
    FAddress = match.captured(1);
    FPin = match.captured(2);
    QCOMPARE(FAddress, QStringLiteral("http://127.0.0.1:%1/").arg(port));

    // The browser's chatter (no session bus here, and so on) goes to a file.
    FBrowser.setStandardOutputFile(QProcess::nullDevice());
    FBrowser.setStandardErrorFile(FProfile.path() + QStringLiteral("/chromium.log"));
    FBrowser.start(chromium, {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                              QStringLiteral("--no-first-run"), QStringLiteral("--no-default-browser-check"),
                              QStringLiteral("--disable-background-networking"), QStringLiteral("--disable-component-update"),
                              QStringLiteral("--disable-sync"), QStringLiteral("--disable-extensions"),
                              QStringLiteral("--password-store=basic"), QStringLiteral("--remote-debugging-address=127.0.0.1"),
                              QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--user-data-dir=") + FProfile.path(),
                              QStringLiteral("about:blank")});
    // The browser writes its DevTools port and path here once it listens.
    QFile active(FProfile.path() + QStringLiteral("/DevToolsActivePort"));
    QVERIFY2(QTest::qWaitFor([&] { return active.exists() && active.size() > 0; }, kWaitMs),
             "chromium did not open its DevTools port");
    QTest::qWait(100);  // the second line follows the first
    QVERIFY(active.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(active.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(FTools.Open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(lines[0], lines[1]))));
    FPhone = std::make_unique<TPage>(FTools, kPhone, true);
    QVERIFY2(FPhone->Ready(), qPrintable(FTools.Error()));
  }

  void cleanupTestCase() {
    FPhone.reset();
    if (FBrowser.state() != QProcess::NotRunning) {
      FTools.Call(QStringLiteral("Browser.close"));
      if (!FBrowser.waitForFinished(5000)) FBrowser.kill();
    }
    FTools.Close();
    if (FProgram.state() != QProcess::NotRunning) {
      FProgram.terminate();
      if (!FProgram.waitForFinished(5000)) FProgram.kill();
    }
    if (DM != nullptr) ShutDown();
  }

  // The PIN, "Jo 3:16" typed into the search, the result tapped (next in
  // line) and "Projetar": the verse is live in the program and on the
  // projector.
  void thePhoneSendsAVerseLive() {
    TPage& phone = *FPhone;
    phone.Navigate(FAddress);
    QVERIFY2(phone.Shown("entrada"), "the PIN form did not show");
    QVERIFY(phone.Click(Element("#pin")));
    phone.Type(QStringLiteral("000000") == FPin ? QStringLiteral("000001") : QStringLiteral("000000"));
    QVERIFY(phone.Click(Element("#form-pin button")));
    QVERIFY(phone.ShowsText("erro-pin", QStringLiteral("PIN incorreto.")));
    phone.Eval(QStringLiteral("document.getElementById('pin').value = ''"));
    QVERIFY(phone.Click(Element("#pin")));
    phone.Type(FPin);
    QVERIFY(phone.Click(Element("#form-pin button")));
    QVERIFY2(phone.Shown("principal"), "the PIN did not open the remote");

    QVERIFY(phone.Click(Element("#busca")));
    phone.Type(QStringLiteral("Jo 3:16"));
    const QString result = QStringLiteral(
        "[...document.querySelectorAll('#resultados button')].find(b => b.querySelector('strong').textContent === %1)")
                               .arg(JsString(QString::fromUtf8("João 3:16")));
    QVERIFY2(phone.WaitFor(QStringLiteral("!!") + result), "no result for Jo 3:16");
    QCOMPARE(phone.Text("situacao"), QStringLiteral("1 versículo"));
    QVERIFY(phone.Click(result));
    QVERIFY(phone.ShowsText("previa-ref", QString::fromUtf8("João 3:16")));
    QVERIFY(phone.Click(Element("#projetar")));
    QVERIFY(phone.ShowsText("vivo-ref", QString::fromUtf8("João 3:16")));
    CheckLive("João 3:16");
    CheckProjector(Drawn("João 3:16"), Drawn("João 3:17"), "João 3:16");
    QVERIFY(phone.Screenshot(FShots + QStringLiteral("/remote-phone.png")));
  }

  // "Próximo" steps the live verse.
  void nextStepsTheLiveVerse() {
    QVERIFY(FPhone->Click(Element("#proximo")));
    QVERIFY(FPhone->ShowsText("vivo-ref", QString::fromUtf8("João 3:17")));
    CheckLive("João 3:17");
    CheckProjector(Drawn("João 3:17"), Drawn("João 3:16"), "João 3:17");
  }

  // The stage view in a second page (same browser, so the same session)
  // follows the phone: the live verse, blanking and back, the next step.
  void theStageViewFollows() {
    TPage stage(FTools, kStage, false);
    QVERIFY2(stage.Ready(), qPrintable(FTools.Error()));
    stage.Navigate(FAddress + QStringLiteral("palco"));
    QVERIFY2(stage.Shown("principal"), "the stage view did not open with the session");
    QVERIFY(stage.ShowsText("vivo-ref", QString::fromUtf8("João 3:17")));
    QVERIFY(!stage.Text("relogio").isEmpty());

    QVERIFY(FPhone->Click(Element("#fundo")));
    QVERIFY(stage.ShowsText("vivo-ref", QStringLiteral("Tela apagada")));
    QCOMPARE(State().value("tela").toString(), QStringLiteral("fundo"));
    CheckProjector(Drawn(nullptr, TBlank::bkBackground), Drawn("João 3:17"), "the background");
    QVERIFY(FPhone->Click(Element("#fundo")));
    QVERIFY(stage.ShowsText("vivo-ref", QString::fromUtf8("João 3:17")));
    CheckProjector(Drawn("João 3:17"), Drawn(nullptr, TBlank::bkBackground), "João 3:17 again");

    QVERIFY(FPhone->Click(Element("#proximo")));
    QVERIFY(stage.ShowsText("vivo-ref", QString::fromUtf8("João 3:18")));
    QVERIFY(stage.ShowsText("vivo-texto", State().value("aoVivo").toObject().value("texto").toString()));
    QVERIFY(stage.ShowsText("seguinte-ref", QString::fromUtf8("João 3:19")));
    CheckLive("João 3:18");
    QVERIFY(stage.Screenshot(FShots + QStringLiteral("/remote-palco.png")));
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  RemoteBrowserTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "RemoteBrowser_e2e.moc"
