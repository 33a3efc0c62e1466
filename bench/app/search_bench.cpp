// The text search over the whole Bible (RudQuery1 of a data module with no
// window bound to it), and one keystroke in Edit1 until DBGrid1 has
// repainted (the program's own DM and windows), on the real Jet file.
// Run offscreen: QT_QPA_PLATFORM=offscreen app_search_bench.
#include <QtTest>

#include "AppBench.h"
#include "app/Application.h"
#include "app/Fonts.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"

namespace {

using namespace vl;
using namespace vl::bench;

TDM* SearchOnly = nullptr;

void Search(const char* utf8Pattern) {
  TRudQuery& q = SearchOnly->RudQuery1;
  q.Close();
  q.ParamByName(u"plocalizar").Value = Variant(S(utf8Pattern));
  q.Open();
}

void BM_TextSearch(benchmark::State& state, const char* pattern) {
  TCpuMeter cpu(state);
  for (auto _ : state) {
    const auto span = cpu.Span();
    Search(pattern);
    benchmark::DoNotOptimize(SearchOnly->RudQuery1.RecordCount());
  }
  state.counters["rows"] = SearchOnly->RudQuery1.RecordCount();
}
BENCHMARK_CAPTURE(BM_TextSearch, a, "%a%")->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_TextSearch, amor, "%amor%")->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_TextSearch, coracao_de, "%coração de%")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_TextSearch, zzz, "%zzz%")->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(kRepetitions);

// One key typed into Edit1 until the grid's visible rows are painted: "a"
// into the empty box (the worst pattern, "%a%", listing almost every verse),
// and the Backspace that empties it again (every verse). The other key of
// each pair runs untimed.
void BM_KeystrokeToGridRepaint(benchmark::State& state, Qt::Key timed) {
  TFrmConsultaPassagemBiblica& w = *FrmConsultaPassagemBiblica;
  const Qt::Key untimed = timed == Qt::Key_A ? Qt::Key_Backspace : Qt::Key_A;
  w.Edit1->setText(timed == Qt::Key_A ? QString() : QStringLiteral("a"));
  TCpuMeter cpu(state);
  int rows = 0;
  for (auto _ : state) {
    {
      const auto span = cpu.Span();
      QTest::keyClick(w.Edit1, timed);
      w.DBGrid1->viewport()->repaint();
    }
    state.PauseTiming();
    rows = w.DBGrid1->model()->rowCount();
    QTest::keyClick(w.Edit1, untimed);
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
}
BENCHMARK_CAPTURE(BM_KeystrokeToGridRepaint, a, Qt::Key_A)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);
BENCHMARK_CAPTURE(BM_KeystrokeToGridRepaint, backspace, Qt::Key_Backspace)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TBibleRoot root;
  LoadProgramFonts();
  QApplication::setFont(DefaultFont());
  StartUp();
  TDM searchOnly;
  SearchOnly = &searchOnly;
  FrmConsultaPassagemBiblica->resize(1280, 800);
  FrmConsultaPassagemBiblica->show();
  QApplication::processEvents();
  const int status = RunBenchmarks(argc, argv);
  ShutDown();
  return status;
}
