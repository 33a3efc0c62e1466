// The SQL script the lexer and script-runner benchmarks read: mixed
// statements of every kind, generated the same way in every run.
#pragma once

#include <cstdint>
#include <string>

namespace vl::bench {

// A deterministic script of about `size` bytes: queries with joins and
// sub-selects, inserts with escaped strings, updates, deletes, DDL and all
// three comment forms.
inline std::string MakeScript(std::size_t size) {
  std::string out;
  out.reserve(size + 512);
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  const char* names[] = {"id", "name", "created_at", "price", "qty", "`order`", "descr", "customer_id"};
  for (int n = 0; out.size() < size; ++n) {
    const std::string a = names[next(8)], b = names[next(8)], t = "t" + std::to_string(next(50));
    switch (next(7)) {
      case 0:
        out += "SELECT " + a + ", " + b + ", COUNT(*) AS cnt FROM " + t + " x JOIN customers c ON c.id = x." + a +
               "\r\nWHERE x." + b + " >= :p" + std::to_string(n % 7) + " AND c.name LIKE 'A%'\r\nGROUP BY " + a +
               " ORDER BY cnt DESC LIMIT " + std::to_string(next(1000)) + ";\r\n";
        break;
      case 1:
        out += "INSERT INTO " + t + " (" + a + ", " + b + ", descr) VALUES (" + std::to_string(next(100000)) +
               ", 'O\\'Brien''s \"shop\"', " + std::to_string(next(1000)) + "." + std::to_string(next(100)) +
               ");\n";
        break;
      case 2:
        out += "UPDATE " + t + " SET " + a + " = " + a + " + 1, descr = 'x:y' WHERE id IN (SELECT id FROM " + t +
               "_old WHERE qty < 10) -- keep in sync\n";
        out += ";\n";
        break;
      case 3:
        out += "/* purge\r\n   old rows */ DELETE FROM " + t + " WHERE created_at < '2020-01-01 00:00:00';\n";
        break;
      case 4:
        out += "CREATE TABLE IF NOT EXISTS " + t + "_copy (id INT NOT NULL AUTO_INCREMENT PRIMARY KEY, " +
               "name VARCHAR(64) DEFAULT NULL, price DECIMAL(10,2)) ENGINE=InnoDB; # copy\n";
        break;
      case 5:
        out += "SELECT * FROM (SELECT " + a + ", SUM(price * qty) AS total FROM " + t + " GROUP BY " + a +
               ") q WHERE total > 1.5e3 UNION ALL SELECT 0, 0.0 FROM dual;\n";
        break;
      default:
        out += "SHOW COLUMNS FROM `" + t + "`; SET @v := " + std::to_string(next(9)) + ";\n";
        break;
    }
  }
  return out;
}

}  // namespace vl::bench
