// The stream base without sockets: the write loop's retries, the option
// records, and the I/O-handler adapter's forwarding.
#include "transport/CRVio.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vl {
namespace {

// A stream whose sends accept a scripted number of bytes per call.
class ScriptedVio : public TCRVio {
 public:
  // Relies on the base TryConnect, which BaseStreamDefaultsAndClose expects to leave the stream
  // connected.
  void Connect() override { TryConnect(); }
  int ReadNoWait(std::uint8_t*, int, int) override { return 0; }
  // Each call consumes one script entry, capped at Count. An exhausted script makes every call
  // return 0. A zero with FailWithCode set also records error code 104.
  int WriteNoWait(const std::uint8_t*, int, int Count) override {
    ++Calls;
    if (Script.empty()) return 0;
    int n = std::min(Script.front(), Count);
    Script.erase(Script.begin());
    if (n == 0 && FailWithCode) FLastErrorCode = 104;
    return n;
  }
  std::vector<int> Script;
  bool FailWithCode = false;
  int Calls = 0;
};

// In the first case, 30 bytes go first, two empty sends are retried, and the fourth call sends the
// other 70: 30+70 = 100.
TEST(CRVio, WriteRetriesEmptySendsAndStopsOnError) {
  std::uint8_t data[100] = {};
  {
    ScriptedVio vio;  // partial sends with an empty one between them
    vio.Script = {30, 0, 0, 70};
    EXPECT_EQ(vio.Write(data, 0, 100), 100);
    EXPECT_EQ(vio.Calls, 4);
  }
  {
    ScriptedVio vio;  // three empty sends in a row end the loop after two pauses
    vio.Script = {10};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(vio.Write(data, 0, 100), 10);
    EXPECT_EQ(vio.Calls, 4);
    // The two pauses together last at least 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  }
  {
    ScriptedVio vio;  // an empty send with an error code stops at once
    vio.Script = {0};
    vio.FailWithCode = true;
    // With an error code, Write returns after the first empty send and does not pause.
    EXPECT_EQ(vio.Write(data, 0, 100), 0);
    EXPECT_EQ(vio.Calls, 1);
  }
}

TEST(CRVio, BaseStreamDefaultsAndClose) {
  ScriptedVio vio;
  // The base stream ignores the value.
  vio.SetTimeout(9);  // no time-outs of its own
  EXPECT_EQ(vio.GetTimeout(), 0);
  vio.Connect();
  EXPECT_TRUE(vio.GetConnected());
  vio.Close();
  vio.Close();
  EXPECT_FALSE(vio.GetConnected());
  // The base stream cannot wait for data, so this is an assertion failure.
  EXPECT_THROW(vio.WaitForData(0), EAssertionFailed);
}

// Assign copies the proxy options into a separate object. Equals ignores FEnabled, compares proxy
// fields such as the password, and returns false for null.
TEST(CRVio, OptionRecords) {
  THttpOptions a;
  a.FEnabled = true;
  a.FUrl = u"http://127.0.0.1/tunnel";
  a.FUsername = u"u";
  a.FProxyOptions->FHostname = u"proxy";
  a.FProxyOptions->FPort = 3128;
  THttpOptions b;
  b.Assign(a);
  EXPECT_TRUE(b.FEnabled);
  EXPECT_EQ(b.FProxyOptions->FPort, 3128);
  EXPECT_NE(a.FProxyOptions.get(), b.FProxyOptions.get());
  b.FEnabled = false;  // not compared
  EXPECT_TRUE(a.Equals(&b));
  b.FProxyOptions->FPassword = u"p";
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));

  TSSLOptions s;
  EXPECT_FALSE(s.FIgnoreServerCertificateValidity || s.FIgnoreServerCertificateConstraints ||
               s.FTrustServerCertificate);
  s.FCA = u"ca.pem";
  s.FTrustServerCertificate = true;
  TSSLOptions t;
  t.Assign(s);
  EXPECT_EQ(t.FCA, u"ca.pem");
  EXPECT_TRUE(t.FTrustServerCertificate);
}

// A handler serving bytes from memory.
class MemoryHandler : public TCRIOHandler {
 public:
  // The handle records the server name it was opened for.
  struct Handle : TCRIOHandle {
    String Server;
  };
  // Records whether enabled SSL options were passed. The new handle is owned by the caller.
  std::unique_ptr<TCRIOHandle> Connect(const String& Server, int, const THttpOptions*, const TSSLOptions* SSL,
                                       const TSSHOptions*) override {
    SawSSL = SSL && SSL->FEnabled;
    auto h = std::make_unique<Handle>();
    h->Server = Server;
    return h;
  }
  void Disconnect(TCRIOHandle*) override { ++Disconnects; }
  // Serves bytes from the front of Data and removes them. It returns fewer than Count when short,
  // and 0 when empty.
  int ReadNoWait(TCRIOHandle*, std::uint8_t* Buffer, int Offset, int Count) override {
    int n = std::min<int>(Count, static_cast<int>(Data.size()));
    std::copy_n(Data.begin(), n, Buffer + Offset);
    Data.erase(Data.begin(), Data.begin() + n);
    return n;
  }
  int GetTimeout(TCRIOHandle*) override { return Timeout; }
  void SetTimeout(TCRIOHandle*, int Value) override { Timeout = Value; }

  Bytes Data;
  int Timeout = 0;
  int Disconnects = 0;
  bool SawSSL = false;
};

// The handler stream forwards connect, reads, time-outs and close to the handler. Writes and
// asynchronous receives are refused.
TEST(CRVio, HandlerStreamForwardsToItsHandler) {
  MemoryHandler handler;
  TSSLOptions ssl;
  ssl.FEnabled = true;
  TCRVioHandler vio(u"db", 3306, &handler, nullptr, &ssl, nullptr, ivIPv4);
  std::uint8_t buf[8];
  EXPECT_EQ(vio.Read(buf, 0, 8), 0);  // no handle yet
  vio.SetTimeout(15);
  vio.Connect();
  EXPECT_TRUE(handler.SawSSL);
  // A time-out set before Connect is passed on to the handler when the handle is opened.
  EXPECT_EQ(handler.Timeout, 15);
  EXPECT_EQ(vio.GetReceiveTimeout(), 15);
  handler.Data = {1, 2, 3, 4, 5};
  EXPECT_EQ(vio.Read(buf, 0, 5), 5);
  EXPECT_EQ(buf[4], 5);
  try {
    vio.WriteNoWait(buf, 0, 1);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Not implemented");
  }
  try {
    vio.Write(buf, 0, 1);  // the handler does not override Write
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message(), u"Not overriden in an inherited class");
  }
  EXPECT_THROW(vio.BeginReceive(buf, 0, 1, nullptr, nullptr), EInOutError);
  vio.Close();
  // Close disconnects the handle exactly once.
  EXPECT_EQ(handler.Disconnects, 1);
}

}  // namespace
}  // namespace vl
