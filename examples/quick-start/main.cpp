// quick-start: the data set from nothing to an applied edit. It connects by
// connection string (the provider found by its name), runs a parameterised
// query and walks it, edits and posts a row at once, keeps edits in the
// update cache and applies them, works inside a transaction and reads a
// blob back as a stream. Each step prints what it sees.
#include <iostream>

#include "components/DBAccess.h"
#include "examples/ExampleLogin.h"

using namespace vl;

namespace {

void Show(TCustomDADataSet& ds) {
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::cout << " ";
    for (std::size_t i = 0; i < ds.FieldCount(); ++i)
      std::cout << (i ? "," : "") << StringToUtf8(ds.Fields(i).DisplayText());
  }
  std::cout << "\n";
}

int Run() {
  TCustomDAConnection conn(u"MySQL", example::ConnectionString());
  conn.Connect();
  conn.ExecSQL(u"CREATE OR REPLACE TABLE quick_start (id INT AUTO_INCREMENT PRIMARY KEY, "
               u"name VARCHAR(20) NOT NULL, qty INT, photo BLOB)");
  conn.ExecSQL(u"INSERT INTO quick_start (name, qty) VALUES (:a, 1), (:b, 2), (:c, 3)",
               {{u"a", u"apple"}, {u"b", u"pear"}, {u"c", u"plum"}});

  // A parameterised query, walked with the cursor.
  TCustomDADataSet ds(&conn);
  ds.SetSQL(u"SELECT id, name, qty FROM quick_start WHERE qty >= :min ORDER BY id");
  ds.ParamByName(u"min").SetAsInteger(2);
  ds.Open();
  std::cout << "query:";
  Show(ds);

  // Edit and post: written at once.
  ds.First();
  ds.Edit();
  ds.FieldByName(u"qty").SetAsInteger(20);
  ds.Post();
  ds.Append();
  ds.FieldByName(u"name").SetAsString(u"fig");
  ds.FieldByName(u"qty").SetAsInteger(5);
  ds.Post();  // the new id comes back from the server
  std::cout << "posted:";
  Show(ds);

  // Cached updates: nothing is written until ApplyUpdates.
  ds.Close();
  ds.SetCachedUpdates(true);
  ds.Open();
  while (!ds.Eof()) {
    ds.Edit();
    ds.FieldByName(u"qty").SetAsInteger(ds.FieldByName(u"qty").AsInteger() + 1);
    ds.Post();
    ds.Next();
  }
  std::cout << "pending: " << (ds.UpdatesPending() ? "yes" : "no") << "\n";
  ds.ApplyUpdates();
  std::cout << "applied: " << (ds.UpdatesPending() ? "no" : "yes") << "\n";

  // A transaction: rolled back, the row stays.
  conn.StartTransaction();
  conn.ExecSQL(u"DELETE FROM quick_start WHERE name = :n", {{u"n", u"apple"}});
  conn.Rollback();
  ds.SetCachedUpdates(false);
  ds.ParamByName(u"min").SetAsInteger(0);
  ds.Refresh();
  std::cout << "after rollback:";
  Show(ds);

  // A blob written and read as a stream.
  TCustomDADataSet photo(&conn);
  photo.SetSQL(u"SELECT id, photo FROM quick_start WHERE name = 'apple'");
  photo.Open();
  photo.Edit();
  {
    auto out = photo.FieldByName(u"photo").CreateBlobStream(bmWrite);
    const char bytes[] = "not really a photo";
    out->Write(bytes, sizeof bytes - 1);
  }
  photo.Post();
  photo.Refresh();
  auto in = photo.FieldByName(u"photo").CreateBlobStream(bmRead);
  std::string back(in->Size(), '\0');
  in->Read(back.data(), std::uint32_t(back.size()));
  std::cout << "blob: " << back << "\n";

  conn.ExecSQL(u"DROP TABLE quick_start");
  return 0;
}

}  // namespace

int main() {
  if (!example::HaveServer()) return example::kSkipped;
  try {
    return Run();
  } catch (const Exception& e) {
    std::cerr << StringToUtf8(e.ClassName()) << ": " << StringToUtf8(e.Message()) << "\n";
    return 1;
  }
}
