// The provider tests' embedded server: one data folder, used by one process
// at a time (the facade locks it), so a test that finds it held by another
// test process waits for it.
#pragma once

#include <chrono>
#include <thread>

#include "mysql/protocol/MySqlApiEmbeddedRud.h"
#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"

namespace vl::test {

// The start-up parameters of the provider tests' embedded server.
inline String EmbeddedProviderParams() {
  return S("--datadir=" + Env("VL_EMBEDDED_PROVIDER_DATADIR") + "\n--skip-grant-tables\n--innodb-buffer-pool-size=8M");
}

inline void ConnectWaitingForTheDataFolder(TMySQLConnection& c) {
  for (int attempt = 0;; ++attempt) {
    try {
      c.Connect(String());
      return;
    } catch (const EMySqlLibraryError& e) {
      if (e.Message() != String(SEmbSecondInstance) || attempt == 600) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
}

}  // namespace vl::test
