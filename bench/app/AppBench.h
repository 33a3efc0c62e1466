// What the program's benchmarks share: the default Bible unpacked into a
// temporary drive root, the program's windows started offscreen (on one
// screen, or on two so the console has its output window), waiting for a
// widget's next paint, and Google Benchmark's run. Each benchmark measures
// wall time (UseRealTime) and, through BenchMeasure.h, the client's CPU and
// the load average it started at; five repetitions give the median.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QWidget>

#include "BenchMeasure.h"

namespace vl::bench {

inline constexpr int kRepetitions = 5;
inline constexpr int kWaitMs = 10000;

// An operator's screen and a projector, side by side, for the offscreen platform.
inline constexpr char kTwoScreens[] = R"({"screens": [
  {"name": "operador", "x": 0, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96},
  {"name": "projetor", "x": 1280, "y": 0, "width": 1280, "height": 800, "logicalDpi": 96}]})";

// A drive root holding the default Bible (from ../shared/data), set as
// VERSALUME_ROOT for this process and the programs it starts.
class TBibleRoot {
 public:
  TBibleRoot() {
    QDir(FDir.path()).mkpath(QStringLiteral("Versalume"));
    QProcess gz;
    gz.setStandardOutputFile(FDir.path() + QStringLiteral("/Versalume/biblia_nvi.mdb"));
    gz.start(QStringLiteral("gzip"),
             {QStringLiteral("-dc"), QStringLiteral(VL_SOURCE_ROOT "/../shared/data/mdb-samples/biblia-blivre-jet4.mdb.gz")});
    gz.waitForFinished(60000);
    qputenv("VERSALUME_ROOT", FDir.path().toUtf8());
  }

 private:
  QTemporaryDir FDir;
};

// Sets the offscreen platform with two screens (unless a platform is set
// already) for the application object created next.
class TTwoOffscreenScreens {
 public:
  TTwoOffscreenScreens() {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !FConfig.open()) return;
    FConfig.write(kTwoScreens);
    FConfig.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + FConfig.fileName().toUtf8());
  }

 private:
  QTemporaryFile FConfig;
};

// Counts the paints of a widget.
class TPaintCounter : public QObject {
 public:
  explicit TPaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int Count() const { return FCount; }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++FCount;
    return QObject::eventFilter(watched, event);
  }

 private:
  int FCount = 0;
};

// Runs the event loop until `done` holds, sleeping while nothing happens;
// false after kWaitMs.
template <typename TDone>
bool ProcessUntil(TDone done) {
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(kWaitMs);
  while (!done()) {
    if (!deadline.isActive()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Delivers what is pending (paints included), untimed between iterations.
inline void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Runs the benchmarks named on the command line (all by default).
inline int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vl::bench
