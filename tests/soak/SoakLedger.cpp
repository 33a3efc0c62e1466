// The ledger's bookkeeping and its final check against the table.
#include "tests/soak/SoakLedger.h"

#include <cassert>
#include <set>

namespace vl::soak {

namespace {

// Builds the prefix of every per-entry violation, for example "cached-apply write 101 of client
// 1", with " (settled after an error)" added for settled entries. Kind indexes kWriteKindNames,
// which has four names, so it must be below wkKindCount.
std::string Describe(const TLedgerEntry& e) {
  return std::string(kWriteKindNames[e.Kind]) + " write " + std::to_string(e.OpId) + " of client " +
         std::to_string(e.Client) + (e.Settled ? " (settled after an error)" : "");
}

}  // namespace

// Appends the other ledger's entries without removing duplicates, so an op id present in both
// trips the assertion in Check.
void TLedger::Merge(const TLedger& other) {
  FEntries.insert(FEntries.end(), other.FEntries.begin(), other.FEntries.end());
}

// Sums Rows over this client's committed entries only. For example, a 1-row single write plus a
// 2-row cached apply gives 3, while an uncommitted write counts nothing.
std::int64_t TLedger::CommittedRows(std::int32_t client) const {
  std::int64_t rows = 0;
  for (const TLedgerEntry& e : FEntries)
    if (e.Client == client && e.Committed) rows += e.Rows;
  return rows;
}

// Makes three passes: ledger rows against the table, table rows against the ledger's op ids, then
// transaction counters.
std::vector<std::string> TLedger::Check(const TTableSnapshot& table) const {
  std::vector<std::string> violations;
  std::set<std::int64_t> known;
  std::map<std::int32_t, std::int64_t> transactions;
  for (const TLedgerEntry& e : FEntries) {
    // The assertion guards distinct op ids only in debug builds. The void cast keeps builds
    // without assertions free of the unused-variable warning.
    const bool fresh = known.insert(e.OpId).second;
    assert(fresh);
    (void)fresh;
    // Counts only committed transactions; the map starts each client at zero.
    if (e.Committed && e.Kind == wkTransaction) ++transactions[e.Client];
    for (std::int32_t row = 0; row < e.Rows; ++row) {
      const auto it = table.RowCopies.find({e.OpId, row});
      // A row missing from the table counts as 0 copies.
      const std::int32_t copies = it == table.RowCopies.end() ? 0 : it->second;
      if (e.Committed && copies != 1)
        violations.push_back(Describe(e) + ": committed row " + std::to_string(row) + " is in the table " +
                             std::to_string(copies) + " times");
      if (!e.Committed && copies != 0)
        violations.push_back(Describe(e) + ": uncommitted row " + std::to_string(row) + " is in the table " +
                             std::to_string(copies) + " times");
    }
  }
  // Catches table rows whose op id no ledger entry carries.
  for (const auto& [key, copies] : table.RowCopies)
    if (!known.contains(key.first))
      violations.push_back("row " + std::to_string(key.second) + " of write " + std::to_string(key.first) +
                           " is in the table " + std::to_string(copies) + " times, but no client wrote it");
  // Only clients with a counter row in the table are compared.
  for (const auto& [client, counter] : table.TransactionCounters) {
    const std::int64_t expected = transactions.contains(client) ? transactions.at(client) : 0;
    if (counter != expected)
      violations.push_back("client " + std::to_string(client) + " committed " + std::to_string(expected) +
                           " transactions, its counter says " + std::to_string(counter));
  }
  return violations;
}

}  // namespace vl::soak
