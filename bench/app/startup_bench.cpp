// The program's start, from launch until the main window has been painted
// once ("versalume --medir-inicio", offscreen, on the real Bible), with the
// phone remote off as it starts by default: nothing of the remote is made
// until the console opens, so its start-up is what it was without one. Wall
// time per start; the CPU counted is the child's.
#include <QProcess>
#include <QProcessEnvironment>

#include "AppBench.h"

namespace {

using namespace vl::bench;

void BM_StartToMainWindow(benchmark::State& state) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  TCpuMeter cpu(state);
  for (auto _ : state) {
    const auto span = cpu.Span();
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VERSALUME_EXE), {QStringLiteral("--medir-inicio")});
    if (!program.waitForFinished(kWaitMs) || program.exitCode() != 0) state.SkipWithError("the program did not start");
  }
}
BENCHMARK(BM_StartToMainWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TBibleRoot root;
  return RunBenchmarks(argc, argv);
}
