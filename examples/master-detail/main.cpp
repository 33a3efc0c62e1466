// master-detail: customers and their orders. The detail data set names its
// master and the field links; each move of the master's cursor brings the
// detail's rows for the new customer (server-side: the detail's query runs
// again with the master's value as its parameter).
#include <iostream>

#include "components/DBAccess.h"
#include "examples/ExampleLogin.h"

using namespace vl;

int main() {
  if (!example::HaveServer()) return example::kSkipped;
  try {
    TCustomDAConnection conn(u"MySQL", example::ConnectionString());
    conn.ExecSQL(u"CREATE OR REPLACE TABLE md_customers (id INT PRIMARY KEY, name VARCHAR(20))");
    conn.ExecSQL(u"CREATE OR REPLACE TABLE md_orders (id INT PRIMARY KEY, customer INT, total INT)");
    conn.ExecSQL(u"INSERT INTO md_customers VALUES (1, 'Ada'), (2, 'Ben'), (3, 'Cy')");
    conn.ExecSQL(u"INSERT INTO md_orders VALUES (10, 1, 50), (11, 3, 70), (12, 1, 20)");

    TCustomDADataSet customers(&conn), orders(&conn);
    customers.SetSQL(u"SELECT id, name FROM md_customers ORDER BY id");
    orders.SetSQL(u"SELECT id, total FROM md_orders ORDER BY id");
    orders.SetMaster(&customers);
    orders.SetMasterFields(u"id");
    orders.SetDetailFields(u"customer");
    customers.Open();
    orders.Open();
    for (customers.First(); !customers.Eof(); customers.Next()) {
      std::cout << StringToUtf8(customers.FieldByName(u"name").AsString()) << ":";
      for (orders.First(); !orders.Eof(); orders.Next())
        std::cout << " " << orders.FieldByName(u"id").AsInteger() << "=" << orders.FieldByName(u"total").AsInteger();
      std::cout << "\n";
    }
    conn.ExecSQL(u"DROP TABLE md_orders");
    conn.ExecSQL(u"DROP TABLE md_customers");
    return 0;
  } catch (const Exception& e) {
    std::cerr << StringToUtf8(e.ClassName()) << ": " << StringToUtf8(e.Message()) << "\n";
    return 1;
  }
}
