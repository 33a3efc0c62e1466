// The soak's final check: a table of ledgers and table contents, each with
// the violations the check must find (a lost row, a row applied twice, a
// row of a write that did not commit, a row nobody wrote, a transaction
// counted twice) and the agreeing case that must pass.
#include <gtest/gtest.h>

#include "tests/soak/SoakLedger.h"

namespace vl::soak {
namespace {

struct TCase {
  const char* Name;
  std::vector<TLedgerEntry> Ledger;
  TTableSnapshot Table;
  std::vector<std::string> Expected;  // substrings, one per violation, in order
};

const TLedgerEntry kSingle{100, 1, wkSingleRow, 1, true, false};
const TLedgerEntry kApply{101, 1, wkCachedApply, 2, true, false};
const TLedgerEntry kTransaction{102, 2, wkTransaction, 2, true, true};
const TLedgerEntry kFailed{103, 2, wkConnectionApply, 3, false, true};

TTableSnapshot Agreeing() {
  return {{{{100, 0}, 1}, {{101, 0}, 1}, {{101, 1}, 1}, {{102, 0}, 1}, {{102, 1}, 1}}, {{1, 0}, {2, 1}}};
}

TTableSnapshot With(std::pair<std::int64_t, std::int32_t> row, std::int32_t copies) {
  TTableSnapshot t = Agreeing();
  if (copies == 0) t.RowCopies.erase(row);
  else t.RowCopies[row] = copies;
  return t;
}

TEST(SoakLedger, TheCheckFindsEveryKindOfDisagreement) {
  const std::vector<TLedgerEntry> all{kSingle, kApply, kTransaction, kFailed};
  TTableSnapshot doubleCounted = Agreeing();
  doubleCounted.TransactionCounters[2] = 2;
  const TCase cases[] = {
      {"agreeing", all, Agreeing(), {}},
      {"committed row lost", all, With({101, 1}, 0), {"cached-apply write 101 of client 1: committed row 1 is in the table 0 times"}},
      {"committed row applied twice", all, With({102, 0}, 2),
       {"transaction write 102 of client 2 (settled after an error): committed row 0 is in the table 2 times"}},
      {"uncommitted row present", all, With({103, 2}, 1),
       {"connection-apply write 103 of client 2 (settled after an error): uncommitted row 2 is in the table 1 times"}},
      {"row nobody wrote", all, With({999, 0}, 1), {"row 0 of write 999 is in the table 1 times, but no client wrote it"}},
      {"transaction counted twice", all, doubleCounted, {"client 2 committed 1 transactions, its counter says 2"}},
  };
  for (const TCase& c : cases) {
    TLedger ledger;
    for (const TLedgerEntry& e : c.Ledger) ledger.Add(e);
    const std::vector<std::string> found = ledger.Check(c.Table);
    ASSERT_EQ(found.size(), c.Expected.size()) << c.Name;
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], c.Expected[i]) << c.Name;
  }
}

TEST(SoakLedger, MergedClientsCountTheirOwnCommittedRows) {
  TLedger a, b;
  a.Add(kSingle);
  a.Add(kApply);
  b.Add(kTransaction);
  b.Add(kFailed);
  a.Merge(b);
  EXPECT_EQ(a.CommittedRows(1), 3);
  EXPECT_EQ(a.CommittedRows(2), 2);
  EXPECT_TRUE(a.Check(Agreeing()).empty());
}

}  // namespace
}  // namespace vl::soak
