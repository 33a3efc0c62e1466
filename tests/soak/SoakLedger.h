// The soak's client-side ledger: every write a client attempted, with the
// id the client gave it, how many rows it writes and whether it committed
// (a write that raised an error was settled by checking the server after
// fencing it off, never guessed). At the end the ledger is held against
// what the table holds: each committed write's rows exactly once, nothing
// of an uncommitted write, no row nobody wrote, and each client's count of
// committed transactions equal to its counter row.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vl::soak {

// What a write did; the ledger keeps the kinds apart in its report.
enum TWriteKind : std::uint8_t { wkSingleRow, wkCachedApply, wkConnectionApply, wkTransaction, wkKindCount };
inline constexpr const char* kWriteKindNames[] = {"single-row", "cached-apply", "connection-apply", "transaction"};

struct TLedgerEntry {
  std::int64_t OpId = 0;
  std::int32_t Client = 0;
  TWriteKind Kind = wkSingleRow;
  std::int32_t Rows = 0;       // rows written, numbered 0 .. Rows - 1
  bool Committed = false;
  bool Settled = false;        // the outcome came from checking the server after an error
};

// The table as read at the end: rows per (op id, row number), and each
// client's counter of committed transactions.
struct TTableSnapshot {
  std::map<std::pair<std::int64_t, std::int32_t>, std::int32_t> RowCopies;
  std::map<std::int32_t, std::int64_t> TransactionCounters;
};

// Invariant: op ids are distinct across the ledger.
class TLedger {
 public:
  void Add(const TLedgerEntry& entry) { FEntries.push_back(entry); }
  // Another client's entries.
  void Merge(const TLedger& other);
  const std::vector<TLedgerEntry>& Entries() const { return FEntries; }

  // The committed rows of a client, as a read of its rows must count them.
  std::int64_t CommittedRows(std::int32_t client) const;
  // One line per violation; empty when the table agrees with the ledger.
  std::vector<std::string> Check(const TTableSnapshot& table) const;

 private:
  std::vector<TLedgerEntry> FEntries;
};

}  // namespace vl::soak
