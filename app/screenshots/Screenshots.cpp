// Takes the README's screenshots of the program's windows on the current
// display (run it under Xvfb), the operator console's and its output's among
// them: screenshots DIR writes DIR/*.png.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "app/Application.h"
#include "app/Console.h"
#include "app/Fonts.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"
#include "app/UntMostrarConsulta.h"
#include "app/UntPrincipal.h"

namespace {

// The projector the output picture is drawn for.
const QSize kOutputSize(1280, 720);

void Settle() {
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QTest::qWait(25);
  }
}

bool Shoot(const QString& dir, const char* name) {
  Settle();
  const QString path = dir + QLatin1Char('/') + QString::fromLatin1(name);
  const bool ok = QApplication::primaryScreen()->grabWindow(0).save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vl;
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
    return 2;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(dir);
  LoadProgramFonts();
  QApplication::setFont(DefaultFont());
  try {
    StartUp();
  } catch (const std::exception& failure) {
    ReportFatalError(failure);
    return 1;
  }
  bool ok = true;
  FrmPrincipal->ShowCoveringScreen();
  ok &= Shoot(dir, "main-window.png");

  TFrmConsultaPassagemBiblica& query = *FrmConsultaPassagemBiblica;
  query.setGeometry(QApplication::primaryScreen()->availableGeometry());
  query.show();
  query.Edit1->insert(QString::fromUtf8("coração de"));
  DM->RudQuery1.SetRecNo(2);
  ok &= Shoot(dir, "query-window-text.png");

  query.Edit1->clear();
  QTest::keyClicks(query.Edit1, QStringLiteral("Jo 3:16"));
  query.PageControl1->setCurrentIndex(1);
  ok &= Shoot(dir, "query-window-book.png");
  query.PageControl1->setCurrentIndex(0);

  query.Edit1->setText(QString::fromUtf8("coração de"));
  DM->RudQuery1.SetRecNo(2);
  FrmMostrarConsulta->setGeometry(QApplication::primaryScreen()->availableGeometry());
  FrmMostrarConsulta->show();
  ok &= Shoot(dir, "display-window.png");
  FrmMostrarConsulta->hide();

  // The operator console (as a rehearsal on this one screen): a range live,
  // a verse next, a roteiro and the history; and the output it drives.
  SetConsoleOnDemand(true);
  query.StartConsole();
  TConsolePanel& console = *query.Console;
  for (const char* ref : {"Sl 23:1", "1 Co 13:4-7"}) {
    query.Edit1->setText(QString::fromUtf8(ref));
    console.AdicionarClick();
    query.DBGrid1DblClick();
  }
  query.Edit1->setText(QStringLiteral("Jo 3:16"));
  ok &= Shoot(dir, "console.png");
  TSlideView output;
  output.SetDesignSize(kOutputSize);
  output.resize(kOutputSize);
  output.SetSlide(console.Live->Slide());
  const QString outputPath = dir + QStringLiteral("/console-output.png");
  const bool saved = output.grab().save(outputPath);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(outputPath));
  ok &= saved;
  console.EndService();

  ShutDown();
  return ok ? 0 : 1;
}
