// Cases that share tables on the test server run in parallel CTest
// processes: a named server lock, held by a connection of its own for the
// life of the case (a case may lose its working connection on purpose), lets
// one of them through at a time.
#pragma once

#include <gtest/gtest.h>

#include "mysql/provider/MyClassesRud.h"

namespace vl::test {

// Invariant: while Acquire succeeded, FConn's session holds the lock.
class TTablesLock {
 public:
  // configure gives the connection the test server's settings.
  template <class Configure>
  void Acquire(const String& name, Configure configure) {
    configure(FConn);
    FConn.Connect(String());
    TMySQLCommand cmd;
    cmd.SetConnection(&FConn);
    cmd.SetSQL(u"DO GET_LOCK('" + name + u"', 600)");
    cmd.Execute();
  }

 private:
  TMySQLConnection FConn;
};

}  // namespace vl::test
