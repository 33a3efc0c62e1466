// Start-up, the main window, its buttons, and the program's exits.
#include <QApplication>
#include <QPushButton>

#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"
#include "app/UntMostrarConsulta.h"
#include "app/UntPrincipal.h"
#include "app/Application.h"
#include "app/Fonts.h"
#include "AppFixture.h"

using namespace vl;
using namespace vl::test;

namespace {

// Runs the program and returns exit status, stdout and stderr.
struct TRun {
  // The exit code after a normal exit, or -1 when the process crashed or did not finish in time.
  int Status;
  QString Out, Err;
};
// Where no window can open: no platform named, no display to open.
constexpr const char* kNoDisplay[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};

// Starts the built executable with VERSALUME_ROOT set to the given root and the offscreen
// platform. It waits at most 120 s, and a timeout or crash gives status -1, so a comparison
// against 0 or 1 fails rather than hangs. Standard output and standard error are read only after
// the process ends.
TRun RunProgram(const QString& root, const QStringList& args, bool display = true) {
  QProcess p;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("VERSALUME_ROOT"), root);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // The removal runs after QT_QPA_PLATFORM was inserted, so a run without a display has no
  // platform variable at all, offscreen included.
  if (!display)
    for (const char* name : kNoDisplay) env.remove(QString::fromLatin1(name));
  // Being static, one directory serves every run in this test process and is removed only when the
  // process ends.
  static const QTemporaryDir runtime;  // private, so the platform says nothing about it
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(VERSALUME_EXE), args);
  if (!p.waitForFinished(120000)) return {-1, {}, {}};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
          QString::fromUtf8(p.readAllStandardError())};
}

// Reads the markers of a JPEG: frame type, size, components, luma sampling, JFIF version.
struct TJpegInfo {
  bool Baseline = false;
  int Width = 0, Height = 0, Components = 0, LumaSampling = 0, JfifVersion = 0;
};
// Starts at offset 2, past the two start-of-image bytes, and walks the segments. Each segment is
// 0xFF, a marker byte and a big-endian length that counts itself but not the marker, hence i += 2
// + len. For example, a 16-byte APP0 at 2 moves i to 20. u8 gives 0 past the end, so a cut file
// ends the loop instead of reading out of range.
TJpegInfo ReadJpeg(const QByteArray& b) {
  TJpegInfo info;
  auto u8 = [&](qsizetype i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
  auto u16 = [&](qsizetype i) { return static_cast<int>(u8(i) << 8 | u8(i + 1)); };
  qsizetype i = 2;
  while (i + 4 < b.size() && u8(i) == 0xFF) {
    const unsigned marker = u8(i + 1);
    const int len = u16(i + 2);
    // Major version at i+9 and minor at i+10 are folded into major*100+minor, so version 1.01
    // reads as 101.
    if (marker == 0xE0 && b.mid(i + 4, 5) == QByteArray("JFIF\0", 5)) info.JfifVersion = u8(i + 9) * 100 + u8(i + 10);
    // The walk stops at the first baseline (0xC0) or progressive (0xC2) frame header. Later
    // markers are never looked at.
    if (marker == 0xC0 || marker == 0xC2) {
      info.Baseline = marker == 0xC0;
      // After the frame's length come precision (i+4), height (i+5), width (i+7), component count
      // (i+9), the first component's id (i+10) and its sampling byte (i+11). For that byte, 0x22
      // means 2 horizontal by 2 vertical.
      info.Height = u16(i + 5);
      info.Width = u16(i + 7);
      info.Components = u8(i + 9);
      info.LumaSampling = static_cast<int>(u8(i + 11));
      break;
    }
    i += 2 + len;
  }
  return info;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

  TDriveRoot FRoot;

 private slots:
  // Fonts load before any widget exists, and FRoot holds the bible database for the slots that
  // start the program in-process or as a child process.
  void initTestCase() {
    LoadProgramFonts();
    FRoot.UseBible();
  }

  // Uses a fresh, empty root. A failed StartUp must throw EDatabaseError and leave every global
  // form pointer null and no top-level widget behind, so the later StartUp in this class starts
  // clean.
  void missingDatabaseCreatesNoWindow() {
    TDriveRoot empty;
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, StartUp());
    QVERIFY(FrmPrincipal == nullptr && DM == nullptr && FrmConsultaPassagemBiblica == nullptr);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
  }

  // Both the window start and the search mode must end with status 1 and the error on standard
  // error. The search mode prints nothing to standard output.
  void missingDatabaseEndsTheProgramWithStatusOne() {
    TDriveRoot empty;
    const TRun run = RunProgram(empty.Path(), {});
    QCOMPARE(run.Status, 1);
    QVERIFY2(run.Err.contains(QStringLiteral("Application Error")) && run.Err.contains(QStringLiteral("EDatabaseError")) &&
                 run.Err.contains(QStringLiteral("Could not find file")),
             qPrintable(run.Err));
    const TRun search = RunProgram(empty.Path(), {QStringLiteral("--buscar"), QStringLiteral("amor")});
    QCOMPARE(search.Status, 1);
    QVERIFY(search.Out.isEmpty());
  }

  // A damaged file's failure is the one line the user sees: the Jet
  // library's own warnings stay out of the terminal, the first one is named.
  void damagedDatabaseEndsTheProgramWithOneClearLine_data() {
    // Each row overwrites one byte of a copy of the bible file and gives a fragment that the
    // single error line must contain.
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("says");
    QTest::newRow("crashes the Jet library") << qint64(8247) << 0x85 << "is damaged and cannot be read";
    QTest::newRow("catalogue points past the end") << qint64(8864) << 0x25 << "The Jet reader reported: offset";
    QTest::newRow("catalogue hides the tables") << qint64(8353) << 0x33 << "has no table 'biblia'; it is damaged: warning";
  }
  void damagedDatabaseEndsTheProgramWithOneClearLine() {
    QFETCH(qint64, offset);
    QFETCH(int, value);
    QFETCH(QString, says);
    TDriveRoot damaged;
    // Only the copy in the temporary root is damaged, so each data row and each later slot starts
    // from an intact file.
    QFile::copy(BibleFile(), damaged.DatabasePath());
    QFile f(damaged.DatabasePath());
    QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(offset) && f.putChar(static_cast<char>(value)));
    f.close();
    // The same damaged file is run once with no arguments and once with a search, and both paths
    // must report alike.
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("--buscar"), QStringLiteral("amor")}}) {
      const TRun run = RunProgram(damaged.Path(), args);
      QCOMPARE(run.Status, 1);
      // Trimmed, then split on newlines: a count of exactly one means no other warning reached the
      // terminal.
      const QStringList lines = run.Err.trimmed().split(QLatin1Char('\n'));
      QCOMPARE(lines.size(), 1);
      QVERIFY2(lines[0].startsWith(QStringLiteral("Application Error: Exception EDatabaseError: ")) &&
                   lines[0].contains(damaged.DatabasePath()) && lines[0].contains(says),
               qPrintable(lines[0]));
      QVERIFY(run.Out.isEmpty());
    }
  }

  // The timing run must exit with 0 by itself. A run that never ends reaches the 120 s wait and
  // gets status -1.
  void timingStartUpEndsOnceTheMainWindowIsPainted() {
    const TRun run = RunProgram(FRoot.Path(), {QStringLiteral("--medir-inicio")});
    QCOMPARE(run.Status, 0);
  }

  void searchFromTheCommandLine() {
    const TRun run = RunProgram(FRoot.Path(), {QStringLiteral("--buscar"), QStringLiteral("amou o mundo")});
    QCOMPARE(run.Status, 0);
    const QStringList lines = run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // Output lines are tab-separated as book, chapter, verse and text. Exactly one line is João
    // 3:16, and the three-tab count on every line shows that no verse text carries a tab.
    QVERIFY2(lines.filter(QString::fromUtf8("João\t3\t16\t")).size() == 1, qPrintable(lines.join('\n')));
    for (const QString& line : lines) QCOMPARE(line.count(QLatin1Char('\t')), 3);
  }

  void referencesFromTheCommandLine_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("verses");  // "book chapter verse"
    QTest::newRow("verse") << "Jo 3:16" << 0 << QStringList{QString::fromUtf8("João 3 16")};
    QTest::newRow("range") << QString::fromUtf8("1 Co 13:4-5") << 0
                           << QStringList{QString::fromUtf8("1 Coríntios 13 4"), QString::fromUtf8("1 Coríntios 13 5")};
    QTest::newRow("spoken") << "Salmo 117" << 0 << QStringList{"Salmos 117 1", "Salmos 117 2"};
    QTest::newRow("not understood") << "Jo 3:20-16" << 1 << QStringList{};
  }
  void referencesFromTheCommandLine() {
    QFETCH(QString, typed);
    QFETCH(int, status);
    QFETCH(QStringList, verses);
    const TRun run = RunProgram(FRoot.Path(), {QStringLiteral("--buscar"), typed});
    QCOMPARE(run.Status, status);
    QStringList listed;
    for (const QString& line : run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      listed << line.section(QLatin1Char('\t'), 0, 2).replace(QLatin1Char('\t'), QLatin1Char(' '));
    QCOMPARE(listed, verses);
    // A reversed range lists nothing, exits with 1 and prints the Portuguese message on standard
    // error.
    if (status != 0) QVERIFY2(run.Err.contains(QString::fromUtf8("Referência inválida")), qPrintable(run.Err));
  }

  // With no graphical session the program says so in Portuguese and points
  // to the search, which needs none; the help needs none either.
  void withoutADisplayTheProgramSaysWhatWorks() {
    // Without platform or display variables, a window start must fail with status 1. It must name
    // the missing graphical session and the search option, and must not pass on the platform's own
    // reinstall hint.
    const TRun windows = RunProgram(FRoot.Path(), {}, false);
    QCOMPARE(windows.Status, 1);
    QVERIFY2(windows.Err.contains(QString::fromUtf8("sessão gráfica")) && windows.Err.contains(QStringLiteral("--buscar")) &&
                 !windows.Err.contains(QStringLiteral("Reinstalling")),
             qPrintable(windows.Err));
    const TRun search = RunProgram(FRoot.Path(), {QStringLiteral("--buscar"), QStringLiteral("Jo 3:16")}, false);
    QCOMPARE(search.Status, 0);
    QVERIFY(search.Out.startsWith(QString::fromUtf8("João\t3\t16\t")));
    // Help needs no window, so it is checked both without and with a display: status 0 and both
    // options listed.
    for (bool display : {false, true}) {
      const TRun help = RunProgram(FRoot.Path(), {QStringLiteral("--help")}, display);
      QCOMPARE(help.Status, 0);
      QVERIFY2(help.Out.contains(QStringLiteral("--buscar")) && help.Out.contains(QStringLiteral("--medir-inicio")),
               qPrintable(help.Out));
    }
  }

  // Qt Test runs private slots in declaration order, so the globals StartUp builds here are the
  // ones the later slots click on. Nothing may be visible until a slot shows it.
  void startUpCreatesEverythingHidden() {
    StartUp();
    QVERIFY(FrmPrincipal && DM && FrmConsultaPassagemBiblica && FrmMostrarConsulta);
    for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!w->isVisible());
    // The query window came after the data module: its book list is filled.
    QCOMPARE(FrmConsultaPassagemBiblica->DBLookupComboBox1->count(), 66);
    // The search grid starts with no rows, since no search has run yet.
    QCOMPARE(FrmConsultaPassagemBiblica->DBGrid1->model()->rowCount(), 0);
  }

  void mainWindowLooksAsDesigned() {
    FrmPrincipal->ShowCoveringScreen();
    QVERIFY(QTest::qWaitForWindowExposed(FrmPrincipal));
    QCOMPARE(FrmPrincipal->windowTitle(), QStringLiteral("Versalume"));
    QVERIFY(FrmPrincipal->windowFlags() & Qt::FramelessWindowHint);
    // Frameless and exactly the screen's available area.
    QCOMPARE(FrmPrincipal->geometry(), QApplication::primaryScreen()->availableGeometry());
    QCOMPARE(FrmPrincipal->FlowPanel1->text(), QStringLiteral("Sistema de Versalume - v1.0"));
    QCOMPARE(FrmPrincipal->Button2->text(), QString::fromUtf8("Consulta bíblica"));
    QCOMPARE(FrmPrincipal->Button3->text(), QString::fromUtf8("Créditos"));
    QCOMPARE(FrmPrincipal->Button1->text(), QStringLiteral("Sair"));
    QCOMPARE(FrmPrincipal->Button2->size(), QSize(89, 47));
    QCOMPARE(FrmPrincipal->Button1->size(), QSize(75, 47));
    // The three buttons sit flush against each other at the panel's right, 2 px from its edge.
    // QRect::right() is left + width - 1, hence the +1 at each join.
    QCOMPARE(FrmPrincipal->Button1->geometry().right(), FrmPrincipal->Panel1->width() - 2);
    QCOMPARE(FrmPrincipal->Button3->geometry().left(), FrmPrincipal->Button2->geometry().right() + 1);
    QCOMPARE(FrmPrincipal->Button3->geometry().right() + 1, FrmPrincipal->Button1->geometry().left());
    const QRect image = FrmPrincipal->Image1->geometry();
    // The image is inset 3 px on every side below the bars. right() is width - 1, so width() - 4
    // leaves 3 px, and likewise for the bottom.
    QCOMPARE(image.left(), 3);
    QCOMPARE(image.top(), 41 + 49 + 3);
    QCOMPARE(image.right(), FrmPrincipal->width() - 4);
    QCOMPARE(image.bottom(), FrmPrincipal->height() - 4);
    QCOMPARE(FrmPrincipal->Image1->Picture().size(), QSize(1200, 800));
    QCOMPARE(QFontInfo(FrmPrincipal->font()).family(), TahomaFamily());
  }

  void pictureIsABaselineJfifJpeg() {
    // The resource's raw bytes are checked, not a decoded image, so the file's own encoding is
    // what is tested.
    QFile f(QStringLiteral(":/principal.jpg"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const TJpegInfo info = ReadJpeg(f.readAll());
    QVERIFY(info.Baseline);
    // ReadJpeg folds JFIF 1.01 into 101.
    QCOMPARE(info.JfifVersion, 101);
    QCOMPARE(QSize(info.Width, info.Height), QSize(1200, 800));
    QCOMPARE(info.Components, 3);
    QCOMPARE(info.LumaSampling, 0x22);
  }

  void creditsShowTenLines() {
    // TDialogScript records message boxes instead of showing them, and one click must record
    // exactly one.
    TDialogScript dialogs;
    QTest::mouseClick(FrmPrincipal->Button3, Qt::LeftButton);
    QCOMPARE(dialogs->Messages.size(), 1);
    // section('|', 1) keeps everything after the first '|' of the recorded entry, which is the
    // box's text.
    const QString text = dialogs->Messages[0].section(QLatin1Char('|'), 1);
    QVERIFY(!text.contains(QLatin1Char('\n')));
    const QStringList lines = CreditsText().split(QLatin1Char('\r'));
    QCOMPARE(lines.size(), 10);
    QVERIFY(text.startsWith(CreditsText()));
    QCOMPARE(lines[0], QStringLiteral("Desenvolvedor:"));
    QCOMPARE(lines[3], QString::fromUtf8("Conheça os sites:"));
    QCOMPARE(lines[8], QStringLiteral("Contato:"));
    QVERIFY(lines[2].isEmpty() && lines[7].isEmpty());
    QCOMPARE(lines.count(QString()), 2);
    QVERIFY(lines[9].contains(QLatin1Char('@')));
    QVERIFY(text.contains(QStringLiteral("Bíblia Livre (BLIVRE)")));
  }

  void queryButtonShowsTheQueryWindowModally() {
    bool seen = false;
    // The modal window blocks inside mouseClick. This zero-delay timer fires inside that modal
    // loop, checks the window and clicks "Sair" so that mouseClick can return. Without the click
    // the slot would hang.
    QTimer::singleShot(0, [&] {
      seen = QApplication::activeModalWidget() == FrmConsultaPassagemBiblica && FrmConsultaPassagemBiblica->isVisible() &&
             FrmConsultaPassagemBiblica->DBGrid1->model()->rowCount() == 0 &&
             FrmConsultaPassagemBiblica->windowTitle() == QString::fromUtf8("Consulta Bíblica");
      FrmConsultaPassagemBiblica->Button1->click();  // "Sair"
    });
    QTest::mouseClick(FrmPrincipal->Button2, Qt::LeftButton);
    QVERIFY(seen);
    QVERIFY(!FrmConsultaPassagemBiblica->isVisible());
  }

  void exitButtonEndsTheEventLoop() {
    // exec() blocks before a click could be sent, so the click is queued to run inside the loop.
    // The failsafe ends the loop with 99 after 10 s, so an exit button that does nothing fails the
    // comparison instead of hanging the test.
    QTimer::singleShot(0, [] { QTest::mouseClick(FrmPrincipal->Button1, Qt::LeftButton); });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    connect(&failsafe, &QTimer::timeout, [] { QApplication::exit(99); });
    failsafe.start(10000);
    QCOMPARE(QApplication::exec(), 0);
  }

  // Frees what startUpCreatesEverythingHidden built.
  void cleanupTestCase() { ShutDown(); }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindow_test.moc"
