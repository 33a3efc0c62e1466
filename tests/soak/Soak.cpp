// versalume-soak: load and faults against a MySQL server, through the
// connection component (provider "MySQL" by name, a connection string,
// the pool, local failover). Client threads run a mix of reads, single-row
// writes, cached-update applies (the data set's and the connection's) and
// explicit transactions while scripts/soak.sh kills sessions, stalls and
// resets the network and restarts the server (or a cluster node).
//
// Every write carries a client-side id and goes into the client's ledger.
// A write that raised an error has an unknown outcome (the connection may
// have gone during its COMMIT); the client settles it by checking: it
// first fences the write off, then counts its rows. The fence is a
// generation per client: each row a client writes carries its generation,
// a trigger on the table takes a shared lock on the client's generation
// row and refuses a row of another generation, and settling bumps the
// generation. The bump waits for any transaction of the write still
// running on the server, and a statement of it that arrives later is
// refused, so the count that follows is final.
//
// A warm-up round comes first; after it the pool is cleared and the
// process's resident memory and open descriptors are taken as the baseline.
// After the run the pool is cleared again and both must be back within a
// small bound. Then the table is held against the ledgers. The exit status
// is 0 only when nothing was violated.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "components/DBAccess.h"
#include "tests/soak/SoakLedger.h"
#include "tools/common/OptionParser.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface (its header is not installed
// with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" void __sanitizer_purge_allocator();
#endif

namespace vl::soak {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kProgram[] = "versalume-soak";
constexpr char kUsage[] =
    "usage: versalume-soak --connection-string TEXT --direct TEXT [options]\n"
    "  --connection-string TEXT  the clients' connection (pooled, through the relay)\n"
    "  --direct TEXT             set-up, settling and the final check (straight to the server)\n"
    "  --seconds N               length of the run (default 60)\n"
    "  --warmup N                length of the warm-up round (default 3)\n"
    "  --threads N               client threads (default 64)\n"
    "  --ready-file FILE         written when the run (after the warm-up) begins\n"
    "  --rss-slack-mb N          allowed growth of resident memory (default 24, 128 under AddressSanitizer)\n"
    "  --fd-slack N              allowed growth of open descriptors (default 2)\n"
    "  --hang-seconds N          a client without progress this long is a hang (default 240)\n"
    "  --cluster                 reads wait for the cluster's causality (Galera)\n";
constexpr char kProvider[] = "MySQL";
constexpr std::int32_t kRowsCachedApply = 3;
constexpr std::int32_t kRowsConnectionApply = 4;  // two data sets of two rows
constexpr std::int32_t kRowsTransaction = 2;
constexpr auto kSettleDeadline = 180s;
constexpr auto kProgressEvery = 10s;
constexpr std::int32_t kPhaseShift = 48, kClientShift = 32;

constexpr char16_t kCreateRows[] =
    u"CREATE OR REPLACE TABLE soak_rows (seq BIGINT AUTO_INCREMENT PRIMARY KEY, op_id BIGINT NOT NULL, "
    u"idx INT NOT NULL, client INT NOT NULL, gen BIGINT NOT NULL, kind TINYINT NOT NULL, "
    u"note VARCHAR(40) NOT NULL, KEY (op_id), KEY (client)) ENGINE=InnoDB";
constexpr char16_t kCreateClients[] =
    u"CREATE OR REPLACE TABLE soak_clients (client INT PRIMARY KEY, gen BIGINT NOT NULL DEFAULT 0, "
    u"txns BIGINT NOT NULL DEFAULT 0) ENGINE=InnoDB";
constexpr char16_t kCreateFence[] =
    u"CREATE TRIGGER soak_fence BEFORE INSERT ON soak_rows FOR EACH ROW BEGIN "
    u"DECLARE g BIGINT; "
    u"SELECT gen INTO g FROM soak_clients WHERE client = NEW.client LOCK IN SHARE MODE; "
    u"IF g IS NULL OR g <> NEW.gen THEN "
    u"SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'soak: a write of a fenced generation'; "
    u"END IF; END";
constexpr char16_t kInsertRow[] =
    u"INSERT INTO soak_rows (op_id, idx, client, gen, kind, note) VALUES (:op, :idx, :client, :gen, :kind, :note)";
constexpr char16_t kApplySelect[] = u"SELECT op_id, idx, client, gen, kind, note FROM soak_rows WHERE 1 = 0";
constexpr char16_t kCountOwn[] = u"SELECT COUNT(*) AS n FROM soak_rows WHERE client = :client";
constexpr char16_t kReadOwn[] =
    u"SELECT op_id, idx, note FROM soak_rows WHERE client = :client ORDER BY seq DESC LIMIT 20";
constexpr char16_t kCountTransaction[] = u"UPDATE soak_clients SET txns = txns + 1 WHERE client = :client";
constexpr char16_t kFenceBump[] = u"UPDATE soak_clients SET gen = gen + 1 WHERE client = :client";
constexpr char16_t kFenceRead[] =
    u"SELECT gen, (SELECT COUNT(*) FROM soak_rows WHERE op_id = :op) AS n FROM soak_clients WHERE client = :client";
constexpr char16_t kCausalRead[] = u"SET STATEMENT wsrep_sync_wait = 1 FOR ";

// AddressSanitizer's allocator keeps the pages of freed chunks (its
// quarantine and size-class regions), so resident memory there gets a
// wider bound; the heap in use is exact in both builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kDefaultRssSlackMb = 128;
#else
constexpr int kDefaultRssSlackMb = 24;
#endif
constexpr long kHeapSlackKb = 4 * 1024;

struct TSettings {
  std::string ConnectionString, Direct, ReadyFile;
  double Seconds = 60, Warmup = 3;
  int Threads = 64, RssSlackMb = kDefaultRssSlackMb, FdSlack = 2, HangSeconds = 240;
  bool Cluster = false;
};

// What the whole run shares: the stop flag, the violations, the counts.
struct TShared {
  explicit TShared(const TSettings& settings) : Settings(settings) {}
  const TSettings& Settings;
  std::atomic<bool> Stop{false};
  std::mutex Lock;
  std::vector<std::string> Violations;   // under Lock
  std::map<std::string, int> ErrorKinds;  // under Lock
  std::atomic<long> Reads{0}, Writes{0}, Errors{0}, Failovers{0};
  std::atomic<long> WritesByKind[wkKindCount]{};

  void Violation(const std::string& text) {
    std::lock_guard<std::mutex> lock(Lock);
    std::cerr << "soak: VIOLATION: " << text << std::endl;
    Violations.push_back(text);
  }
  void Error(const std::exception& e) {
    ++Errors;
    std::string text = e.what();
    text = text.substr(0, std::min(text.find('\n'), std::size_t(70)));
    std::lock_guard<std::mutex> lock(Lock);
    ++ErrorKinds[text];
  }
};

String Conn(const std::string& text) { return S(text); }

// ---------------------------------------------------------------- a client

// One client thread's work. Invariants: FGeneration is the generation the
// server holds for this client (nothing of an older one can commit);
// FCommittedRows counts the rows of the ledger's committed writes.
class TClient {
 public:
  // The client's state from the last phase: its generation and its
  // committed rows.
  struct TCarried {
    std::int64_t Generation = 0;
    std::int64_t CommittedRows = 0;
  };

  TClient(std::int32_t id, std::int64_t phase, TCarried carried, TShared& shared)
      : FId(id), FOpBase((phase << kPhaseShift) | (std::int64_t(id) << kClientShift)),
        FGeneration(carried.Generation), FCommittedRows(carried.CommittedRows), FShared(shared), FRandom(std::uint32_t(id * 7919 + phase)),
        FConn(S(kProvider), Conn(shared.Settings.ConnectionString)) {
    FConn.SetLocalFailover(true);
    FConn.ReconnectPauseMs = 250;
    FConn.SetDisconnectedMode(id % 2 == 1);  // half of them borrow from the pool per operation
    FConn.OnConnectionLost = [this](TCustomDAConnection&, void*, TConnLostCause, TRetryMode&) {
      ++FShared.Failovers;
    };
  }

  void Run() {
    try {
      if (!FConn.Options().DisconnectedMode) FConn.Connect();
    } catch (const std::exception& e) {
      FShared.Error(e);
    }
    while (!FShared.Stop) {
      Step();
      LastProgress = Clock::now().time_since_epoch().count();
    }
    try {
      FConn.Disconnect();
    } catch (const std::exception& e) {
      FShared.Error(e);
    }
    Finished = true;
  }

  TCarried Carried() const { return {FGeneration, FCommittedRows}; }
  TLedger Ledger;
  std::atomic<Clock::rep> LastProgress{Clock::now().time_since_epoch().count()};
  std::atomic<const char*> Doing{"starting"};
  std::atomic<bool> Finished{false};

 private:
  // One operation.
  void Step() {
    const int pick = std::uniform_int_distribution<int>(0, 99)(FRandom);
    if (pick < 40) Read();
    else if (pick < 65) Write(wkSingleRow);
    else if (pick < 77) Write(wkCachedApply);
    else if (pick < 85) Write(wkConnectionApply);
    else Write(wkTransaction);
  }

  String WithCausality(const char16_t* sql) const {
    return FShared.Settings.Cluster ? String(kCausalRead) + sql : String(sql);
  }

  // A count of the client's own rows, which must equal the ledger's, and
  // a page of them.
  void Read() {
    Doing = "read";
    try {
      std::unique_ptr<TCustomDADataSet> count = FConn.CreateDataSet(WithCausality(kCountOwn));
      count->SetParam(u"client", FId);
      count->Open();
      const std::int64_t seen = count->FieldByName(u"n").AsLargeInt();
      count->Close();
      if (seen != FCommittedRows)
        FShared.Violation("client " + std::to_string(FId) + " reads " + std::to_string(seen) +
                          " rows of its own, its ledger has " + std::to_string(FCommittedRows) + " committed");
      std::unique_ptr<TCustomDADataSet> page = FConn.CreateDataSet(kReadOwn);
      page->SetParam(u"client", FId);
      page->Open();
      for (page->First(); !page->Eof(); page->Next()) (void)page->FieldByName(u"note").AsString();
      page->Close();
      ++FShared.Reads;
    } catch (const std::exception& e) {
      FShared.Error(e);
    }
  }

  static std::int32_t RowsOf(TWriteKind kind) {
    switch (kind) {
      case wkSingleRow: return 1;
      case wkCachedApply: return kRowsCachedApply;
      case wkConnectionApply: return kRowsConnectionApply;
      default: return kRowsTransaction;
    }
  }

  std::vector<std::pair<String, Variant>> RowParams(std::int64_t op, std::int32_t idx, TWriteKind kind) const {
    return {{u"op", op},         {u"idx", idx}, {u"client", FId}, {u"gen", FGeneration},
            {u"kind", std::int32_t(kind)}, {u"note", S("row " + std::to_string(idx) + " of " + std::to_string(op))}};
  }

  std::vector<Variant> RowValues(std::int64_t op, std::int32_t idx, TWriteKind kind) const {
    std::vector<Variant> values;
    for (auto& [name, value] : RowParams(op, idx, kind)) values.push_back(value);
    return values;
  }

  void Write(TWriteKind kind) {
    Doing = kWriteKindNames[kind];
    TLedgerEntry entry{FOpBase | ++FSeq, FId, kind, RowsOf(kind), false, false};
    try {
      RunWrite(entry);
      entry.Committed = true;
    } catch (const std::exception& e) {
      FShared.Error(e);
      Abandon();
      entry.Settled = true;
      Doing = "settling";
      entry.Committed = Settle(entry);
    }
    if (entry.Committed) FCommittedRows += entry.Rows;
    Ledger.Add(entry);
    ++FShared.Writes;
    ++FShared.WritesByKind[kind];
  }

  void RunWrite(const TLedgerEntry& e) {
    switch (e.Kind) {
      case wkSingleRow: FConn.ExecSQL(kInsertRow, RowParams(e.OpId, 0, e.Kind)); return;
      case wkCachedApply: {
        TCustomDADataSet rows(&FConn);
        OpenForApply(rows);
        for (std::int32_t i = 0; i < e.Rows; ++i) rows.AppendRecord(RowValues(e.OpId, i, e.Kind));
        rows.ApplyUpdates();
        return;
      }
      case wkConnectionApply: {
        TCustomDADataSet first(&FConn), second(&FConn);
        OpenForApply(first);
        OpenForApply(second);
        for (std::int32_t i = 0; i < e.Rows; ++i)
          (i % 2 == 0 ? first : second).AppendRecord(RowValues(e.OpId, i, e.Kind));
        FConn.ApplyUpdates({&first, &second});
        return;
      }
      default:
        FConn.StartTransaction();
        for (std::int32_t i = 0; i < e.Rows; ++i) FConn.ExecSQL(kInsertRow, RowParams(e.OpId, i, e.Kind));
        FConn.ExecSQL(kCountTransaction, {{u"client", FId}});
        FConn.Commit();
        return;
    }
  }

  void OpenForApply(TCustomDADataSet& rows) {
    rows.SetSQL(kApplySelect);
    rows.SetCachedUpdates(true);
    rows.Open();
  }

  // After a failed write: no transaction of it stays open on this side.
  void Abandon() {
    try {
      if (FConn.InTransaction()) FConn.Rollback();
    } catch (const std::exception&) {
      // the session is gone; so is its transaction
    }
  }

  // The write's outcome, checked: the generation is bumped (which waits
  // for any transaction of the write still on the server and refuses
  // anything of it that comes later), then its rows are counted.
  bool Settle(const TLedgerEntry& e) {
    const auto deadline = Clock::now() + kSettleDeadline;
    for (;;) {
      try {
        TCustomDAConnection direct(S(kProvider), Conn(FShared.Settings.Direct));
        direct.Connect();
        direct.ExecSQL(kFenceBump, {{u"client", FId}});
        std::unique_ptr<TCustomDADataSet> check = direct.CreateDataSet(WithCausality(kFenceRead));
        check->SetParam(u"op", e.OpId);
        check->SetParam(u"client", FId);
        check->Open();
        FGeneration = check->FieldByName(u"gen").AsLargeInt();
        const std::int64_t rows = check->FieldByName(u"n").AsLargeInt();
        if (rows != 0 && rows != e.Rows)
          FShared.Violation(std::string(kWriteKindNames[e.Kind]) + " write " + std::to_string(e.OpId) + " left " +
                            std::to_string(rows) + " rows of its " + std::to_string(e.Rows));
        return rows != 0;
      } catch (const std::exception& ex) {
        if (Clock::now() > deadline) {
          FShared.Violation("write " + std::to_string(e.OpId) + " could not be settled: " + ex.what());
          return false;
        }
        std::this_thread::sleep_for(250ms);
      }
    }
  }

  std::int32_t FId;
  std::int64_t FOpBase;
  std::int64_t FSeq = 0;
  std::int64_t FGeneration;
  std::int64_t FCommittedRows;
  TShared& FShared;
  std::mt19937 FRandom;
  TCustomDAConnection FConn;
};

// ---------------------------------------------------------------- the process

struct TUsage {
  long RssKb = 0;
  long HeapKb = 0;  // what the allocator has handed out and not had back
  long Descriptors = 0;
};

long HeapInUseKb() {
#if defined(__SANITIZE_ADDRESS__)
  return long(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  const struct mallinfo2 info = ::mallinfo2();
  return long((info.uordblks + info.hblkhd) / 1024);
#endif
}

// Freed memory back to the system as far as the allocator lets go of it.
void ReleaseFreedMemory() {
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_purge_allocator();
#endif
  ::malloc_trim(0);
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Resident memory and open descriptors once the pool's connections are
// closed and freed memory went back to the system.
TUsage MeasureIdle() {
  ProviderClassesByName(S(kProvider)).PoolManager(&TCustomDASQLMonitor::PoolMessage).Clear();
  ReleaseFreedMemory();
  TUsage usage;
  usage.RssKb = ResidentKb();
  usage.HeapKb = HeapInUseKb();
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++usage.Descriptors;
  return usage;
}

// Runs the clients for the time given and collects their ledgers. A client
// that makes no progress for the hang limit ends the program (status 3).
void RunPhase(TShared& shared, std::int64_t phase, double seconds, std::vector<TClient::TCarried>& carried,
              TLedger& ledger, bool report) {
  shared.Stop = false;
  std::vector<std::unique_ptr<TClient>> clients;
  for (int i = 0; i < shared.Settings.Threads; ++i)
    clients.push_back(std::make_unique<TClient>(i, phase, carried[std::size_t(i)], shared));
  std::vector<std::thread> threads;
  for (auto& c : clients) threads.emplace_back([&c] { c->Run(); });

  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto nextReport = start + kProgressEvery;
  long lastOps = 0;
  auto checkHangs = [&] {
    const auto limit = std::chrono::seconds(shared.Settings.HangSeconds);
    for (std::size_t i = 0; i < clients.size(); ++i)
      if (Clock::now() - Clock::time_point(Clock::duration(clients[i]->LastProgress.load())) > limit) {
        std::cerr << "soak: VIOLATION: client " << i << " made no progress for " << shared.Settings.HangSeconds
                  << " s while in " << clients[i]->Doing.load() << std::endl;
        std::_Exit(3);
      }
  };
  while (Clock::now() < end) {
    std::this_thread::sleep_for(200ms);
    checkHangs();
    if (report && Clock::now() >= nextReport) {
      const long ops = shared.Reads + shared.Writes;
      std::cout << "soak: " << std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count()
                << " s, " << (ops - lastOps) / std::chrono::duration<double>(kProgressEvery).count() << " ops/s, "
                << shared.Errors << " errors, " << shared.Failovers << " failovers, " << ResidentKb() / 1024
                << " MiB resident" << std::endl;
      lastOps = ops;
      nextReport += kProgressEvery;
    }
  }
  shared.Stop = true;
  // A client stuck in an operation never finishes: the hang check stays on
  // until every one has.
  auto allFinished = [&] {
    for (auto& c : clients)
      if (!c->Finished) return false;
    return true;
  };
  while (!allFinished()) {
    std::this_thread::sleep_for(100ms);
    checkHangs();
  }
  for (std::size_t i = 0; i < threads.size(); ++i) {
    threads[i].join();
    carried[i] = clients[i]->Carried();
    ledger.Merge(clients[i]->Ledger);
  }
}

// Retries a check on the direct connection until it succeeds or the
// deadline passes (the server may still be coming back).
template <typename F>
void WithRetries(const TSettings& s, const char* what, F body) {
  const auto deadline = Clock::now() + kSettleDeadline;
  for (;;) {
    try {
      TCustomDAConnection direct(S(kProvider), Conn(s.Direct));
      direct.SetLocalFailover(true);
      direct.Connect();
      body(direct);
      return;
    } catch (const std::exception& e) {
      if (Clock::now() > deadline) throw;
      std::cerr << "soak: " << what << " failed (" << e.what() << "), again" << std::endl;
      std::this_thread::sleep_for(1s);
    }
  }
}

void Setup(const TSettings& s) {
  WithRetries(s, "set-up", [&](TCustomDAConnection& c) {
    c.ExecSQL(kCreateRows);
    c.ExecSQL(kCreateClients);
    c.ExecSQL(kCreateFence);
    for (int i = 0; i < s.Threads; ++i) c.ExecSQL(u"INSERT INTO soak_clients (client) VALUES (:client)", {{u"client", i}});
  });
}

TTableSnapshot ReadTable(const TSettings& s) {
  TTableSnapshot table;
  WithRetries(s, "final check", [&](TCustomDAConnection& c) {
    table = {};
    std::unique_ptr<TCustomDADataSet> rows =
        c.CreateDataSet(u"SELECT op_id, idx, COUNT(*) AS n FROM soak_rows GROUP BY op_id, idx");
    rows->Open();
    for (rows->First(); !rows->Eof(); rows->Next())
      table.RowCopies[{rows->FieldByName(u"op_id").AsLargeInt(), rows->FieldByName(u"idx").AsInteger()}] =
          rows->FieldByName(u"n").AsInteger();
    std::unique_ptr<TCustomDADataSet> clients = c.CreateDataSet(u"SELECT client, txns FROM soak_clients");
    clients->Open();
    for (clients->First(); !clients->Eof(); clients->Next())
      table.TransactionCounters[clients->FieldByName(u"client").AsInteger()] =
          clients->FieldByName(u"txns").AsLargeInt();
  });
  return table;
}

TSettings ReadSettings(int argc, char** argv) {
  TSettings s;
  tools::TOptionParser parser(kProgram, kUsage);
  parser.Value(0, "connection-string", [&](const std::string& v) { s.ConnectionString = v; });
  parser.Value(0, "direct", [&](const std::string& v) { s.Direct = v; });
  parser.Value(0, "seconds", [&](const std::string& v) { s.Seconds = std::stod(v); });
  parser.Value(0, "warmup", [&](const std::string& v) { s.Warmup = std::stod(v); });
  parser.Value(0, "threads", [&](const std::string& v) { s.Threads = std::stoi(v); });
  parser.Value(0, "ready-file", [&](const std::string& v) { s.ReadyFile = v; });
  parser.Value(0, "rss-slack-mb", [&](const std::string& v) { s.RssSlackMb = std::stoi(v); });
  parser.Value(0, "fd-slack", [&](const std::string& v) { s.FdSlack = std::stoi(v); });
  parser.Value(0, "hang-seconds", [&](const std::string& v) { s.HangSeconds = std::stoi(v); });
  parser.Flag(0, "cluster", [&] { s.Cluster = true; });
  parser.Parse(argc, argv, [&](const std::string& word) { parser.UsageError("unexpected argument " + word); });
  if (s.ConnectionString.empty() || s.Direct.empty()) parser.UsageError("--connection-string and --direct are needed");
  if (s.Threads < 1 || s.Seconds <= 0) parser.UsageError("--threads and --seconds must be positive");
  return s;
}

void PrintSummary(const TShared& shared, const TLedger& ledger, double seconds) {
  long committed = 0, settled = 0, settledCommitted = 0;
  for (const TLedgerEntry& e : ledger.Entries()) {
    committed += e.Committed;
    settled += e.Settled;
    settledCommitted += e.Settled && e.Committed;
  }
  const long ops = shared.Reads + shared.Writes;
  std::cout << "soak: " << ops << " operations in " << seconds << " s: " << ops / seconds << " ops/s ("
            << shared.Reads << " reads, " << shared.Writes << " writes:";
  for (int k = 0; k < wkKindCount; ++k) std::cout << " " << shared.WritesByKind[k] << " " << kWriteKindNames[k];
  std::cout << ")\n"
            << "soak: " << committed << " writes committed, " << settled << " settled after an error ("
            << settledCommitted << " of them had committed), " << shared.Failovers << " failovers, "
            << shared.Errors << " errors\n";
  for (const auto& [text, count] : shared.ErrorKinds) std::cout << "soak:   " << count << " x " << text << "\n";
}

int Main(int argc, char** argv) {
  const TSettings settings = ReadSettings(argc, argv);
  TShared shared(settings);
  Setup(settings);
  std::vector<TClient::TCarried> carried(std::size_t(settings.Threads));
  TLedger ledger;
  RunPhase(shared, 0, settings.Warmup, carried, ledger, false);
  const TUsage before = MeasureIdle();
  shared.Reads = shared.Writes = shared.Errors = shared.Failovers = 0;
  for (auto& k : shared.WritesByKind) k = 0;
  if (!settings.ReadyFile.empty()) std::ofstream(settings.ReadyFile) << "running\n";
  std::cout << "soak: " << settings.Threads << " clients for " << settings.Seconds << " s; baseline "
            << before.RssKb / 1024 << " MiB resident, " << before.Descriptors << " descriptors" << std::endl;

  const auto start = Clock::now();
  RunPhase(shared, 1, settings.Seconds, carried, ledger, true);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const TUsage after = MeasureIdle();
  PrintSummary(shared, ledger, seconds);

  // The ledger grows with the run by design; its own memory is not counted.
  const long ledgerKb = long(ledger.Entries().capacity() * sizeof(TLedgerEntry) / 1024);
  std::cout << "soak: resident memory " << before.RssKb / 1024 << " -> " << after.RssKb / 1024 << " MiB, heap in use "
            << before.HeapKb << " -> " << after.HeapKb << " KiB (the ledger " << ledgerKb << " KiB), descriptors " << before.Descriptors << " -> " << after.Descriptors << std::endl;
  if (after.RssKb > before.RssKb + ledgerKb + settings.RssSlackMb * 1024L)
    shared.Violation("resident memory grew by " + std::to_string((after.RssKb - before.RssKb) / 1024) +
                     " MiB (allowed " + std::to_string(settings.RssSlackMb) + " and the ledger)");
  if (after.HeapKb > before.HeapKb + ledgerKb + kHeapSlackKb)
    shared.Violation("the heap in use grew by " + std::to_string(after.HeapKb - before.HeapKb) +
                     " KiB beyond the ledger");
  if (after.Descriptors > before.Descriptors + settings.FdSlack)
    shared.Violation("open descriptors grew from " + std::to_string(before.Descriptors) + " to " +
                     std::to_string(after.Descriptors));

  const std::vector<std::string> disagreements = ledger.Check(ReadTable(settings));
  for (const std::string& d : disagreements) shared.Violation(d);
  std::cout << "soak: ledger of " << ledger.Entries().size() << " writes held against the table: "
            << (disagreements.empty() ? "every committed row once, no uncommitted one"
                                      : std::to_string(disagreements.size()) + " disagreements")
            << std::endl;
  if (!shared.Violations.empty()) {
    std::cout << "soak: FAILED with " << shared.Violations.size() << " violations" << std::endl;
    return 1;
  }
  std::cout << "soak: passed" << std::endl;
  return 0;
}

}  // namespace
}  // namespace vl::soak

int main(int argc, char** argv) {
  try {
    return vl::soak::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "versalume-soak: " << e.what() << std::endl;
    return 2;
  }
}
