// The text search over the whole Bible (RudQuery1 of a data module with no
// window bound to it), and one keystroke in Edit1 until DBGrid1 has
// repainted (the program's own DM and windows), on the real Jet file.
// Run offscreen: QT_QPA_PLATFORM=offscreen app_search_bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/Application.h"
#include "app/Fonts.h"
#include "app/UntConsultaPassagemBiblica.h"
#include "app/UntDM.h"

namespace {

using namespace vl;

TDM* SearchOnly = nullptr;

void Search(const char* utf8Pattern) {
  TRudQuery& q = SearchOnly->RudQuery1;
  q.Close();
  q.ParamByName(u"plocalizar").Value = Variant(S(utf8Pattern));
  q.Open();
}

void BM_TextSearch(benchmark::State& state, const char* pattern) {
  for (auto _ : state) {
    Search(pattern);
    benchmark::DoNotOptimize(SearchOnly->RudQuery1.RecordCount());
  }
  state.counters["rows"] = SearchOnly->RudQuery1.RecordCount();
}
BENCHMARK_CAPTURE(BM_TextSearch, a, "%a%")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextSearch, amor, "%amor%")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextSearch, coracao_de, "%coração de%")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextSearch, zzz, "%zzz%")->Unit(benchmark::kMillisecond);

// Typing "a" into an empty Edit1 (the worst pattern, "%a%") and deleting it
// again ("%%"), each until the grid's visible rows are painted.
void BM_KeystrokeToGridRepaint(benchmark::State& state) {
  TFrmConsultaPassagemBiblica& w = *FrmConsultaPassagemBiblica;
  w.Edit1->clear();
  bool typed = false;
  for (auto _ : state) {
    QTest::keyClick(w.Edit1, typed ? Qt::Key_Backspace : Qt::Key_A);
    w.DBGrid1->viewport()->repaint();
    typed = !typed;
  }
  state.counters["rows"] = w.DBGrid1->model()->rowCount();
}
BENCHMARK(BM_KeystrokeToGridRepaint)->Unit(benchmark::kMillisecond);

QString UnpackBible(const QString& dir) {
  const QString target = dir + QStringLiteral("/Versalume/biblia_nvi.mdb");
  QDir(dir).mkpath(QStringLiteral("Versalume"));
  QProcess gz;
  gz.setStandardOutputFile(target);
  gz.start(QStringLiteral("gzip"),
           {QStringLiteral("-dc"), QStringLiteral(VL_SOURCE_ROOT "/../shared/data/mdb-samples/biblia-blivre-jet4.mdb.gz")});
  gz.waitForFinished(60000);
  return target;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir root;
  UnpackBible(root.path());
  qputenv("VERSALUME_ROOT", root.path().toUtf8());
  LoadProgramFonts();
  QApplication::setFont(DefaultFont());
  StartUp();
  TDM searchOnly;
  SearchOnly = &searchOnly;
  FrmConsultaPassagemBiblica->resize(1280, 800);
  FrmConsultaPassagemBiblica->show();
  QApplication::processEvents();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ShutDown();
  return 0;
}
