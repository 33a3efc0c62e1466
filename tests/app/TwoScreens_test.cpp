// With two screens (the offscreen platform configured with two), the query
// window is the operator's console on the first and the output covers the
// second: a clean slide, preview and live, blanking, roteiro and history.
#include <QAbstractButton>
#include <QApplication>
#include <QListWidget>
#include <QScreen>
#include <QTemporaryFile>
#include <QTimer>

#include <functional>

#include "app/Console.h"
#include "app/Fonts.h"
#include "app/UntSaida.h"
#include "app/Passages.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"
#include "app/UntMostrarConsulta.h"
#include "app/UntPrincipal.h"
#include "app/Application.h"
#include "AppFixture.h"

using namespace vl;
using namespace vl::test;

namespace {

constexpr char kTwoScreens[] = R"({"screens": [
  {"name": "operador", "x": 0, "y": 0, "width": 1024, "height": 768, "logicalDpi": 96},
  {"name": "projetor", "x": 1024, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96}]})";

// Calls Done with the window's frame once it is the wanted one, or after
// about 5 s: the window system places and maximizes windows in its own time.
void WhenFramed(QWidget* Window, QRect Wanted, std::function<void(QRect)> Done, int TriesLeft = 100) {
  QTimer::singleShot(50, [=] {
    const QRect frame = Window->frameGeometry();
    if (frame == Wanted || TriesLeft == 0)
      Done(frame);
    else
      WhenFramed(Window, Wanted, Done, TriesLeft - 1);
  });
}

}  // namespace

class TwoScreensTest : public QObject {
  Q_OBJECT

  TDriveRoot FRoot;

 private slots:
  void initTestCase() {
    QCOMPARE(QGuiApplication::screens().size(), 2);
    LoadProgramFonts();
    FRoot.UseBible();
    StartUp();
  }
  void cleanupTestCase() { ShutDown(); }

  // The operator's window on the first screen; the output frameless over
  // the whole second screen, nothing on it but the slide; no modal window.
  void theOutputCoversTheOtherScreenCleanly() {
    QScreen* operatorScreen = QGuiApplication::screens()[0];
    QScreen* projector = QGuiApplication::screens()[1];
    FrmPrincipal->ShowCoveringScreen();
    QRect queryFrame;
    QImage output;
    bool modalOutput = true;
    TFrmSaida* saida = nullptr;
    WhenFramed(FrmConsultaPassagemBiblica, operatorScreen->availableGeometry(), [&](QRect frame) {
      queryFrame = frame;
      saida = FrmConsultaPassagemBiblica->Console->Saida;
      FrmConsultaPassagemBiblica->Edit1->setText(QStringLiteral("Jo 3:16"));
      QTest::keyClick(FrmConsultaPassagemBiblica->Edit1, Qt::Key_Return);
      modalOutput = QApplication::activeModalWidget() != FrmConsultaPassagemBiblica;
      output = saida->grab().toImage();
      FrmConsultaPassagemBiblica->close();
    });
    FrmPrincipal->Button2Click();
    QCOMPARE(queryFrame, operatorScreen->availableGeometry());
    QVERIFY(saida != nullptr);
    QVERIFY(!modalOutput);
    QVERIFY(saida->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(saida->findChildren<QAbstractButton*>().isEmpty());
    QCOMPARE(output.size(), projector->geometry().size());
    // No title bar or panel: the top rows are the slide's background.
    for (int y = 0; y < 40; y += 3)
      for (int x = 0; x < output.width(); x += 37) QCOMPARE(output.pixelColor(x, y), QColor(Qt::white));
    QCOMPARE(saida->View->Slide()->Reference, QString::fromUtf8("João 3:16"));
    QVERIFY(!saida->isVisible());  // the service ended with the window
  }

  // Preview follows the search, Enter sends it live; blank keys toggle; a
  // range is one slide; the roteiro is saved and opened; history projects again.
  void theConsoleRunsAService() {
    TFrmConsultaPassagemBiblica& q = *FrmConsultaPassagemBiblica;
    TDialogScript dialogs;
    q.show();
    q.StartConsole();
    q.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&q));
    TConsolePanel& c = *q.Console;
    TSlideView* out = c.Saida->View;
    QVERIFY(c.Saida->isVisible());

    q.Edit1->setText(QStringLiteral("Jo 3:16"));
    QCOMPARE(c.Preview->Slide()->Reference, QString::fromUtf8("João 3:16"));
    QTest::keyClick(q.Edit1, Qt::Key_Return);
    QCOMPARE(out->Slide(), c.Preview->Slide());
    QCOMPARE(c.Live->Slide(), out->Slide());

    q.Edit1->setText(QStringLiteral("1 Co 13:4-7"));
    const TSlide range = *c.Preview->Slide();
    QCOMPARE(range.Reference, QString::fromUtf8("1 Coríntios 13:4-7"));
    QVERIFY(range.Text.startsWith(QStringLiteral("4 ")) && range.Text.contains(QStringLiteral(" 7 ")));
    QCOMPARE(out->Slide()->Reference, QString::fromUtf8("João 3:16"));  // not live until sent
    c.AdicionarClick();
    QTest::mouseClick(c.ButtonProjetar, Qt::LeftButton);
    QCOMPARE(*out->Slide(), range);
    QVERIFY(out->FittedPixelSize() <= 71);

    // The book tab's colours are the output's.
    dialogs->ColorAnswers = {QColor(Qt::darkBlue)};
    QTest::mouseClick(q.ButtonColor2, Qt::LeftButton);
    QTest::keyClick(&q, Qt::Key_F7);
    QCOMPARE(out->Blank(), TBlank::bkBackground);
    const QImage blank = c.Saida->grab().toImage();
    QCOMPARE(blank.pixelColor(blank.width() / 2, blank.height() / 2), QColor(Qt::darkBlue));
    QTest::keyClick(&q, Qt::Key_F8);
    QCOMPARE(out->Blank(), TBlank::bkBlack);
    const QImage black = c.Saida->grab().toImage();
    QCOMPARE(black.pixelColor(black.width() / 2, black.height() / 2), QColor(Qt::black));
    QTest::keyClick(&q, Qt::Key_F8);
    QCOMPARE(out->Blank(), TBlank::bkNone);
    c.Saida->close();  // asked to close while live: black, never the desktop
    QVERIFY(c.Saida->isVisible());
    QCOMPARE(out->Blank(), TBlank::bkBlack);

    q.Edit1->setText(QStringLiteral("Sl 23:1"));
    c.Roteiro->setCurrentRow(-1);
    c.AdicionarClick();  // at the end
    c.Roteiro->setCurrentRow(1);
    c.SubirClick();
    QCOMPARE(c.RoteiroRefs(), (std::vector<TBibleReference>{{19, 23, 1, 1}, {46, 13, 4, 7}}));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("culto.txt"));
    dialogs->FileAnswers = {file};
    c.SalvarClick();
    c.Roteiro->setCurrentRow(0);
    c.RemoverClick();
    QCOMPARE(c.RoteiroRefs().size(), std::size_t{1});
    dialogs->FileAnswers = {file};
    c.AbrirClick();
    QCOMPARE(c.RoteiroRefs(), (std::vector<TBibleReference>{{19, 23, 1, 1}, {46, 13, 4, 7}}));
    c.Roteiro->setCurrentRow(0);
    QCOMPARE(c.Preview->Slide()->Reference, QStringLiteral("Salmos 23:1"));
    emit c.Roteiro->itemActivated(c.Roteiro->item(0));
    QCOMPARE(out->Slide()->Reference, QStringLiteral("Salmos 23:1"));
    QCOMPARE(out->Blank(), TBlank::bkNone);

    QCOMPARE(c.Historico->count(), 3);
    c.Historico->setCurrentRow(0);
    emit c.Historico->itemClicked(c.Historico->item(0));
    QCOMPARE(out->Slide()->Reference, QString::fromUtf8("João 3:16"));
    QCOMPARE(c.Historico->count(), 4);

    QFile bad(file);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("Xy 99:99\n");
    bad.close();
    dialogs->FileAnswers = {file};
    QVERIFY_THROWS_EXCEPTION(Exception, c.AbrirClick());
    QCOMPARE(c.RoteiroRefs().size(), std::size_t{2});

    c.EndService();
    QVERIFY(!c.Saida->isVisible());
    q.hide();
  }
};

int main(int argc, char** argv) {
  QTemporaryFile config;
  if (!config.open()) return 2;
  config.write(kTwoScreens);
  config.flush();
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toUtf8());
  QApplication app(argc, argv);
  TwoScreensTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "TwoScreens_test.moc"
