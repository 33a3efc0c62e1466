// Takes the README's screenshots of the program's windows on the current
// display (run it under Xvfb): screenshots DIR writes DIR/*.png.
#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTest>
#include <cstdio>

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"
#include "app/UntMostrarConsulta.h"
#include "app/UntPrincipal.h"

namespace {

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
  QTest::keyClick(query.Edit1, Qt::Key_Return);
  ok &= Shoot(dir, "query-window-book.png");

  query.Edit1->setText(QString::fromUtf8("coração de"));
  DM->RudQuery1.SetRecNo(2);
  FrmMostrarConsulta->setGeometry(QApplication::primaryScreen()->availableGeometry());
  FrmMostrarConsulta->show();
  ok &= Shoot(dir, "display-window.png");

  ShutDown();
  return ok ? 0 : 1;
}
