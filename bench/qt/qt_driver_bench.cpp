// QVERSALUME against QMYSQL, both reached as Qt SQL driver plugins on the
// test server: the million-row, ten-column result read through a
// forward-only QSqlQuery (next() and value(i) of every field), the rate of
// prepared "SELECT ?" executions, a QSqlTableModel of 100,000 rows shown in
// a QTableView (offscreen) until its first paint, the size of what each
// driver loads, and a process's start to its first query. CPU is measured
// the one way (BenchMeasure.h), ours over the peer's in cpu_ratio.
// --rows=N shrinks the large results for a smoke run.
#include <link.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTableView>
#include <cstdlib>
#include <cstring>
#include <string>

#include "BenchMeasure.h"
#include "BenchServer.h"

namespace vl::bench {
namespace {

constexpr char kOurs[] = "QVERSALUME";
constexpr char kPeer[] = "QMYSQL";
constexpr char kStartupChild[] = "--startup-child=";
long gRows = 1000000;  // rows of the large results (--rows)

int gArgc = 1;
char gArg0[] = "qt_driver_bench";
char* gArgv[] = {gArg0, nullptr};

void EnsureApp() {
  if (QApplication::instance() != nullptr) return;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QByteArray path = qgetenv("QT_PLUGIN_PATH");
  ::setenv("QT_PLUGIN_PATH", (QByteArray(VL_BUILD_DIR "/plugins:") + path).constData(), 1);
  new QApplication(gArgc, gArgv);
}

// The million-row result cut to --rows.
QString LargeResult() {
  QString sql = QString::fromUtf8(kMillionRows);
  return sql.replace(QStringLiteral("seq_1_to_1000000"), QStringLiteral("seq_1_to_%1").arg(gRows));
}

QSqlDatabase Open(const char* driver, const char* name) {
  EnsureApp();
  QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromUtf8(driver), QString::fromUtf8(name));
  db.setHostName(QString::fromStdString(Env("VL_MYSQL_HOST")));
  db.setPort(std::stoi(Env("VL_MYSQL_PORT")));
  db.setUserName(QString::fromStdString(Env("VL_MYSQL_USER")));
  db.setPassword(QString::fromStdString(Env("VL_MYSQL_PASSWORD")));
  db.setDatabaseName(QStringLiteral("test"));
  db.open();
  return db;
}

// Runs body with an open connection of the driver, measured as `side` of
// `pair`; the connection is closed afterwards.
template <class Body>
void WithDriver(benchmark::State& state, const char* driver, const char* pair, TSide side, Body body) {
  if (!HaveServer(state)) return;
  {
    QSqlDatabase db = Open(driver, driver);
    if (!db.isOpen()) {
      state.SkipWithError(db.lastError().text().toStdString().c_str());
    } else {
      TCpuMeter cpu(state, pair, side);
      body(db, cpu);
    }
  }
  QSqlDatabase::removeDatabase(QString::fromUtf8(driver));
}

void ForwardOnly(benchmark::State& state, const char* driver, TSide side) {
  WithDriver(state, driver, "forward_only", side, [&](QSqlDatabase& db, TCpuMeter& cpu) {
    std::int64_t rows = 0;
    for (auto _ : state) {
      auto timed = cpu.Span();
      QSqlQuery q(db);
      q.setForwardOnly(true);
      q.exec(LargeResult());
      const int columns = q.record().count();
      QVariant v;
      while (q.next()) {
        for (int i = 0; i < columns; ++i) v = q.value(i);
        ++rows;
      }
    }
    state.SetItemsProcessed(rows);
  });
}

void PreparedSelect(benchmark::State& state, const char* driver, TSide side) {
  WithDriver(state, driver, "prepared_select", side, [&](QSqlDatabase& db, TCpuMeter& cpu) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT ?"));
    int n = 0;
    for (auto _ : state) {
      auto timed = cpu.Span();
      q.bindValue(0, ++n);
      q.exec();
      q.next();
      benchmark::DoNotOptimize(q.value(0));
    }
    state.SetItemsProcessed(state.iterations());
  });
}

void TableModelFirstPaint(benchmark::State& state, const char* driver, TSide side) {
  WithDriver(state, driver, "table_model_first_paint", side, [&](QSqlDatabase& db, TCpuMeter& cpu) {
    QSqlQuery setup(db);
    setup.exec(QStringLiteral("CREATE OR REPLACE TABLE vl_bench_model AS SELECT seq AS id, CONCAT('row-', seq) AS "
                              "label, seq * 1.5 AS amount FROM seq_1_to_%1")
                   .arg(std::min<long>(gRows, 100000)));
    for (auto _ : state) {
      auto timed = cpu.Span();
      QSqlTableModel model(nullptr, db);
      model.setTable(QStringLiteral("vl_bench_model"));
      model.select();
      QTableView view;
      view.setModel(&model);
      view.resize(800, 600);
      view.show();
      benchmark::DoNotOptimize(view.grab());  // the first paint
    }
    setup.exec(QStringLiteral("DROP TABLE vl_bench_model"));
  });
}

// Bytes of the loaded objects whose names contain one of the parts.
double LoadedBytes(std::initializer_list<const char*> parts) {
  struct TSum {
    std::initializer_list<const char*> Parts;
    double Bytes = 0;
  } sum{parts};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<TSum*>(data);
        for (const char* part : s->Parts) {
          struct stat st {};
          if (std::strstr(info->dlpi_name, part) != nullptr && ::stat(info->dlpi_name, &st) == 0) {
            s->Bytes += double(st.st_size);
            break;
          }
        }
        return 0;
      },
      &sum);
  return sum.Bytes;
}

void LibrarySize(benchmark::State& state, const char* driver, std::initializer_list<const char*> parts) {
  WithDriver(state, driver, "", sdOurs, [&](QSqlDatabase&, TCpuMeter&) {
    for (auto _ : state) benchmark::DoNotOptimize(LoadedBytes(parts));
    state.counters["loaded_bytes"] = LoadedBytes(parts);
  });
}

// A child process of this program from its start to the end of its first
// query through the driver.
void Startup(benchmark::State& state, const char* driver, TSide side) {
  if (!HaveServer(state)) return;
  TCpuMeter cpu(state, "startup", side);
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    state.SkipWithError("no path of this program");
    return;
  }
  const std::string arg = std::string(kStartupChild) + driver;
  for (auto _ : state) {
    auto timed = cpu.Span();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(self, self, arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the child's first query failed");
  }
}

int StartupChild(const char* driver) {
  QSqlDatabase db = Open(driver, "startup");
  QSqlQuery q(db);
  return q.exec(QStringLiteral("SELECT 1")) && q.next() ? 0 : 1;
}

void QVersalume_ForwardOnly(benchmark::State& s) { ForwardOnly(s, kOurs, sdOurs); }
void QMySql_ForwardOnly(benchmark::State& s) { ForwardOnly(s, kPeer, sdPeer); }
void QVersalume_PreparedSelect(benchmark::State& s) { PreparedSelect(s, kOurs, sdOurs); }
void QMySql_PreparedSelect(benchmark::State& s) { PreparedSelect(s, kPeer, sdPeer); }
void QVersalume_TableModelFirstPaint(benchmark::State& s) { TableModelFirstPaint(s, kOurs, sdOurs); }
void QMySql_TableModelFirstPaint(benchmark::State& s) { TableModelFirstPaint(s, kPeer, sdPeer); }
void QVersalume_LoadedLibraries(benchmark::State& s) { LibrarySize(s, kOurs, {"versalume"}); }
void QMySql_LoadedLibraries(benchmark::State& s) { LibrarySize(s, kPeer, {"qsqlmysql", "libmariadb"}); }
void QVersalume_Startup(benchmark::State& s) { Startup(s, kOurs, sdOurs); }
void QMySql_Startup(benchmark::State& s) { Startup(s, kPeer, sdPeer); }

// Wall-clock rates: the client waits on the server much of the time.
BENCHMARK(QMySql_ForwardOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(QVersalume_ForwardOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->UseRealTime();
BENCHMARK(QMySql_PreparedSelect)->UseRealTime();
BENCHMARK(QVersalume_PreparedSelect)->UseRealTime();
BENCHMARK(QMySql_TableModelFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(QVersalume_TableModelFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(QMySql_LoadedLibraries)->Iterations(1);
BENCHMARK(QVersalume_LoadedLibraries)->Iterations(1);
BENCHMARK(QMySql_Startup)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(QVersalume_Startup)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace
}  // namespace vl::bench

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], vl::bench::kStartupChild, std::strlen(vl::bench::kStartupChild)) == 0)
      return vl::bench::StartupChild(argv[i] + std::strlen(vl::bench::kStartupChild));
    if (std::strncmp(argv[i], "--rows=", 7) == 0) vl::bench::gRows = std::atol(argv[i] + 7);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
