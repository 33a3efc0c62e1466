// Reading a Jet database file in a child process. The Jet library trusts the
// file's pages, so a damaged file can crash it or make it loop; the child
// reads the tables and streams them back (JetStream.h), and the program only
// ever sees whole frames, a clean failure, or a child that died.
#pragma once

#include <string>
#include <vector>

#include "app/JetStream.h"

namespace vl {

// What receives the tables, in file order: each table's head, its rows, then
// its end. A failure it raises stops the reading (the child is ended).
class TJetTableSink {
 public:
  virtual ~TJetTableSink() = default;
  virtual void BeginTable(const TJetTableHead& head) = 0;
  virtual void AddRow(const std::vector<const char*>& values, const std::vector<int>& lengths) = 0;
  virtual void EndTable() = 0;
};

// Reads every user table of the Jet file at `path` into `sink`. Raises
// EDatabaseError naming the file when the reader reports a failure, dies,
// stops answering or hands over a malformed stream. The Jet library's own
// warnings never reach the terminal; the first one names the damage in the
// failure, and is returned when the file was read all the same ("" when the
// library had nothing to say), since a damaged catalogue may hide tables.
std::string ReadJetFile(const std::string& path, TJetTableSink& sink);

}  // namespace vl
