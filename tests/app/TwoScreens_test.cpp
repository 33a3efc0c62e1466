// With two screens, the projection opens maximized on the screen the query
// window is not on (the offscreen platform configured with two screens).
#include <QApplication>
#include <QScreen>
#include <QTemporaryFile>
#include <QTimer>

#include <functional>

#include "app/Fonts.h"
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

  void theProjectionOpensOnTheOtherScreen() {
    QScreen* operatorScreen = QGuiApplication::screens()[0];
    QScreen* projector = QGuiApplication::screens()[1];
    FrmPrincipal->ShowCoveringScreen();
    QRect queryFrame, displayFrame;
    WhenFramed(FrmConsultaPassagemBiblica, operatorScreen->availableGeometry(), [&](QRect frame) {
      queryFrame = frame;
      WhenFramed(FrmMostrarConsulta, projector->availableGeometry(), [&](QRect frame) {
        displayFrame = frame;
        FrmMostrarConsulta->close();
        QTimer::singleShot(0, [] { FrmConsultaPassagemBiblica->close(); });
      });
      FrmConsultaPassagemBiblica->Edit1->setText(QStringLiteral("Jo 3:16"));
      FrmConsultaPassagemBiblica->DBGrid1DblClick();
    });
    FrmPrincipal->Button2Click();
    QCOMPARE(queryFrame, operatorScreen->availableGeometry());
    QCOMPARE(displayFrame, projector->availableGeometry());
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
