// TCP streams against small peers on the loopback interface: echo, fragments,
// stalls, early closes, closes from another thread, connect failures and
// time-outs, bind/listen/accept, settings of a connected stream.
#include "transport/CRVioTcp.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <numeric>
#include <thread>

#include "transport/LoopbackPeer.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::LoopbackListener;
using Clock = std::chrono::steady_clock;

// A TCP stream that counts its receive calls.
class CountingTcp : public TCRVioTcp {
 public:
  using TCRVioTcp::TCRVioTcp;
  // Counts every call. SmallPacketCostsOneReceive expects Read to reach the socket through this
  // virtual, so the count shows how many receives one or more reads cost.
  int ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) override {
    ++Receives;
    return TCRVioTcp::ReadNoWait(Buffer, Offset, Count);
  }
  int Receives = 0;
};

// Byte i is (i*7+3) truncated to 8 bits. For example, i = 37 gives 262, stored as 6, so transposed
// or lost bytes show up in comparisons.
std::vector<std::uint8_t> Pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return v;
}

// Elapsed time as fractional seconds, for bounds such as 0.9.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The peer echoes only after end of stream. The client must therefore shut its write side before
// reading, or ReadToEnd never returns.
TEST(CRVioTcp, EchoesLargeAndSmallReadsThroughTheReadAheadBuffer) {
  LoopbackListener listener;
  std::thread peer([&] {
    int fd = listener.Accept();
    auto data = test::ReadToEnd(fd);
    test::WriteAll(fd, data);
    ::close(fd);
  });
  TCRVioTcp vio(u"127.0.0.1", listener.Port);
  vio.Connect();
  ASSERT_TRUE(vio.GetConnected());
  auto sent = Pattern(200000);
  ASSERT_EQ(vio.Write(sent.data(), 0, static_cast<int>(sent.size())), static_cast<int>(sent.size()));
  // Sends end of stream to the peer while the read side stays open for the echo.
  vio.ShutDown(SHUT_WR);

  std::vector<std::uint8_t> got(sent.size());
  // Small reads (served from the read-ahead buffer) and a large one.
  int pos = 0;
  // The small reads total 4+1+100+2047 = 2152 bytes. The final read asks for the other 197848 at
  // once.
  for (int n : {4, 1, 100, 2047}) {
    ASSERT_EQ(vio.Read(got.data(), pos, n), n);
    pos += n;
  }
  ASSERT_EQ(vio.Read(got.data(), pos, static_cast<int>(got.size()) - pos), static_cast<int>(got.size()) - pos);
  EXPECT_EQ(got, sent);
  peer.join();
}

// The packet is a 4-byte length of 5 followed by "hello". Accept after Connect works on one thread
// because the connection waits in the listener's queue.
TEST(CRVioTcp, SmallPacketCostsOneReceive) {
  LoopbackListener listener;
  CountingTcp vio(u"127.0.0.1", listener.Port);
  vio.Connect();
  int fd = listener.Accept();
  std::uint8_t packet[] = {5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
  test::WriteAll(fd, packet, sizeof packet);
  ASSERT_TRUE(vio.WaitForData(5));
  std::this_thread::sleep_for(20ms);  // the whole packet has arrived
  std::uint8_t header[4], body[5];
  ASSERT_EQ(vio.Read(header, 0, 4), 4);
  ASSERT_EQ(vio.Read(body, 0, 5), 5);
  // One receive fetched all 9 bytes, and the read-ahead buffer served both reads.
  EXPECT_EQ(vio.Receives, 1);
  EXPECT_EQ(std::memcmp(body, "hello", 5), 0);
  ::close(fd);
}

// The peer sends 3000 bytes as six 500-byte writes, 5 ms apart. One Read must gather all six
// fragments to return the full count.
TEST(CRVioTcp, ReadCollectsFragments) {
  LoopbackListener listener;
  std::thread peer([&] {
    int fd = listener.Accept();
    auto data = Pattern(3000);
    for (std::size_t i = 0; i < data.size(); i += 500) {
      test::WriteAll(fd, data.data() + i, 500);
      std::this_thread::sleep_for(5ms);
    }
    ::close(fd);
  });
  TCRVioTcp vio(u"127.0.0.1", listener.Port);
  vio.Connect();
  std::vector<std::uint8_t> got(3000);
  EXPECT_EQ(vio.Read(got.data(), 0, 3000), 3000);
  EXPECT_EQ(got, Pattern(3000));
  peer.join();
}

// The peer sends 3 bytes and closes. A read of 10 returns the 3 bytes, and end of stream is not
// recorded as an error.
TEST(CRVioTcp, EarlyCloseGivesShortReadWithoutErrorCode) {
  LoopbackListener listener;
  TCRVioTcp vio(u"127.0.0.1", listener.Port);
  vio.Connect();
  int fd = listener.Accept();
  test::WriteAll(fd, "abc", 3);
  ::close(fd);
  std::uint8_t buf[10];
  EXPECT_EQ(vio.Read(buf, 0, 10), 3);
  EXPECT_EQ(vio.LastErrorCode(), 0);
  EXPECT_TRUE(vio.LastError().empty());
}

// Nothing is sent, so the read ends at the 1 s time-out. 0.9 allows for clock granularity.
TEST(CRVioTcp, StalledPeerEndsReadAtTheReceiveTimeout) {
  LoopbackListener listener;
  TCRVioTcp vio(u"127.0.0.1", listener.Port);
  vio.SetReceiveTimeout(1);
  vio.Connect();
  int fd = listener.Accept();
  std::uint8_t buf[4];
  auto start = Clock::now();
  EXPECT_EQ(vio.Read(buf, 0, 4), 0);
  EXPECT_GE(SecondsSince(start), 0.9);
  EXPECT_EQ(vio.LastErrorCode(), ETIMEDOUT);
  // The code is shown in decimal and in hex: 110 is 0x6E.
  EXPECT_EQ(vio.LastError(), u"Error on data reading from the connection:\r\nConnection timed out.\r\n"
                             u"Socket Error Code: 110($6E)");
  ::close(fd);
}

TEST(CRVioTcp, CloseFromAnotherThreadWakesABlockedRead) {
  LoopbackListener listener;
  TCRVioTcp vio(u"127.0.0.1", listener.Port);
  vio.SetReceiveTimeout(0);  // no time-out: only the close can end the read
  vio.Connect();
  int fd = listener.Accept();
  std::uint8_t buf[4];
  // The read runs on its own thread and blocks there, since nothing is sent.
  auto reader = std::async(std::launch::async, [&] { return vio.Read(buf, 0, 4); });
  // Gives the reader time to block before the closers start.
  std::this_thread::sleep_for(100ms);
  // Two closers at once: the socket is closed once and both return.
  std::thread a([&] { vio.Close(); });
  std::thread b([&] { vio.Close(); });
  a.join();
  b.join();
  // A read the close failed to wake would still be pending after five seconds.
  ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
  // Fewer than 4 bytes, because the read was cut short and the peer sent nothing.
  EXPECT_LT(reader.get(), 4);
  EXPECT_FALSE(vio.GetConnected());
  // A further Close on an already closed stream must return without throwing.
  vio.Close();
  ::close(fd);
}

// Connect reports the refusal by throwing with the code and a full message. TryConnect reports it
// by returning false and recording the code.
TEST(CRVioTcp, ConnectToClosedPortIsRefused) {
  int port = test::ClosedPort();
  TCRVioTcp vio(u"127.0.0.1", port);
  try {
    vio.Connect();
    FAIL() << "connected to a closed port";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
    EXPECT_EQ(e.Message(), u"Cannot connect to server on host '127.0.0.1':\r\nConnection refused.\r\n"
                           u"Socket Error Code: 111($6F)");
  }
  EXPECT_FALSE(vio.GetConnected());
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_EQ(vio.LastErrorCode(), ECONNREFUSED);
}

TEST(CRVioTcp, ConnectionTimeoutAgainstAPeerThatNeverAnswers) {
  // A listener whose accept queue is full drops further connection requests,
  // so the next connect hangs as against an address that never answers.
  LoopbackListener listener(0);
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, so filling the queue never stalls the test thread.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listener.Port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  // Lets the filler connections settle into the full queue before the measured connect.
  std::this_thread::sleep_for(50ms);
  TCRVioTcp vio(u"127.0.0.1", listener.Port);
  // With a 1 s connection time-out, the connect must give up between 0.9 s and 3 s.
  vio.SetConnectionTimeout(1);
  auto start = Clock::now();
  EXPECT_FALSE(vio.TryConnect());
  double elapsed = SecondsSince(start);
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 3.0);
  // This message is on one line with no code line, unlike the message Connect throws on refusal.
  EXPECT_EQ(vio.LastError(), u"Cannot connect to server on host '127.0.0.1': Connection timed out");
  EXPECT_FALSE(vio.GetConnected());
  for (int fd : fillers) ::close(fd);
}

// A set connection time-out takes its own connect path. That path must still enable TCP_NODELAY
// and SO_KEEPALIVE on the connected socket.
TEST(CRVioTcp, ConnectionTimeoutPathConnectsWhenThePeerAnswers) {
  LoopbackListener listener;
  TCRVioTcp vio(u"127.0.0.1", listener.Port);
  vio.SetConnectionTimeout(5);
  vio.Connect();
  int fd = listener.Accept();
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_EQ(vio.GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(vio.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 1);
  ::close(fd);
}

TEST(CRVioTcp, EmptyHostMeansLocalhostAndIPv6LiteralUsesIPv6) {
  LoopbackListener v4;
  // An empty host is recorded as localhost and resolves to IPv4 here.
  TCRVioTcp a(u"", v4.Port);
  a.Connect();
  EXPECT_EQ(a.Host(), u"localhost");
  EXPECT_EQ(a.RemoteSockAddr().Addr.ss_family, AF_INET);

  // A listener on the IPv6 loopback address.
  LoopbackListener v6(16, true);
  TCRVioTcp b(u"::1", v6.Port, ivIPv6);
  b.Connect();
  EXPECT_EQ(b.RemoteSockAddr().Addr.ss_family, AF_INET6);

  // ivIPv4 considers IPv4 addresses only.
  TCRVioTcp c(u"::1", v6.Port, ivIPv4);
  EXPECT_THROW(c.Connect(), SocketException);
  EXPECT_TRUE(c.LastError().starts_with(u"Unknown host '::1'.\r\nSocket Error Code: "));
}

// By this table, a zone suffix or a prefix length still counts as IPv6. A name with one colon does
// not, and neither does the IPv4-mapped form.
TEST(CRVioTcp, IsAddressIPv6) {
  struct Case {
    const char16_t* Host;
    bool Expected;
  } cases[] = {{u"", false},           {u"::1", true},          {u"fe80::1%eth0", true}, {u"2001:db8::/32", true},
               {u"127.0.0.1", false},  {u"localhost", false},   {u"my-host:1", false},   {u"::ffff:1.2.3.4", false}};
  for (const Case& c : cases) EXPECT_EQ(IsAddressIPv6(c.Host), c.Expected) << StringToUtf8(c.Host);
}

// Port, host and IP version changes are rejected while connected, and the connection survives the
// rejection.
TEST(CRVioTcp, SettingsOfAConnectedStream) {
  LoopbackListener listener;
  TCRVioTcp vio(u"127.0.0.1", listener.Port);
  vio.Connect();
  int fd = listener.Accept();
  try {
    vio.SetPort(listener.Port + 1);
    FAIL() << "port changed while connected";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), u"Cannot change port for the active connection");
    EXPECT_EQ(vio.LastError(), u"Cannot change port for the active connection");
  }
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_THROW(vio.SetHost(u"other"), SocketException);
  EXPECT_THROW(vio.SetIPVersion(ivIPv6), SocketException);

  // Reads the socket's own time-out setting and keeps whole seconds only.
  auto timeoutOf = [&](int option) {
    timeval tv{};
    socklen_t len = sizeof tv;
    ::getsockopt(vio.GetSocket(), SOL_SOCKET, option, &tv, &len);
    return tv.tv_sec;
  };
  EXPECT_EQ(timeoutOf(SO_RCVTIMEO), 30);  // the default, applied at connect
  vio.SetReceiveTimeout(0);
  EXPECT_EQ(timeoutOf(SO_RCVTIMEO), 0);  // 0 removes the time-out
  vio.SetSendTimeout(5);
  vio.SetSendTimeout(0);
  EXPECT_EQ(timeoutOf(SO_SNDTIMEO), 5);  // 0 leaves the socket's setting
  ::close(fd);
}

// LocalPort reports the port the bound socket received, which the client then connects to.
TEST(CRVioTcp, BindListenAcceptServesAClient) {
  TCRVioTcp server;
  server.SetBindAddress(u"127.0.0.1");
  server.Bind();
  server.Listen(4);
  int port = server.LocalPort();

  TCRVioTcp client(u"127.0.0.1", port);
  client.Connect();
  bool called = false;
  int state = 42;
  // The client is already queued, so the callback has run with the given state before BeginAccept
  // returns.
  server.BeginAccept(&state, [&](void* s) { called = s == &state; });
  EXPECT_TRUE(called);
  EXPECT_THROW(server.BeginAccept(nullptr, nullptr), SocketException);  // an accepted socket is held
  // EndAccept hands over the accepted stream. A second EndAccept has nothing left to hand over and
  // throws.
  std::unique_ptr<TCRVioTcp> accepted = server.EndAccept();
  ASSERT_TRUE(accepted);
  EXPECT_THROW(server.EndAccept(), SocketException);

  std::uint8_t ping[] = {1, 2, 3};
  ASSERT_EQ(client.Write(ping, 0, 3), 3);
  std::uint8_t got[3];
  ASSERT_EQ(accepted->Read(got, 0, 3), 3);
  EXPECT_EQ(std::memcmp(got, ping, 3), 0);
  // Accepted streams get TCP_NODELAY like connected ones.
  EXPECT_EQ(accepted->GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
}

// EndReceive before any BeginReceive throws, and only one receive may be pending at a time.
TEST(CRVioTcp, AsynchronousReceive) {
  LoopbackListener listener;
  TCRVioTcp vio(u"127.0.0.1", listener.Port);
  vio.Connect();
  int fd = listener.Accept();
  EXPECT_THROW(vio.EndReceive(), EInOutError);

  std::uint8_t buf[16];
  std::promise<void*> ready;
  int state = 7;
  // The receive fills buf from offset 2, up to 10 bytes. The callback gets back the state pointer
  // passed here.
  vio.BeginReceive(buf, 2, 10, [&](void* s) { ready.set_value(s); }, &state);
  try {
    vio.BeginReceive(buf, 0, 1, nullptr, nullptr);
    ADD_FAILURE() << "second receive accepted";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), u"Input/Output error");
  }
  test::WriteAll(fd, "xyz", 3);
  auto f = ready.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), &state);
  // Returns the 3 bytes that arrived, not the 10 asked for.
  EXPECT_EQ(vio.EndReceive(), 3);
  EXPECT_EQ(std::memcmp(buf + 2, "xyz", 3), 0);

  // The thread is reused for the next receive.
  std::promise<void> again;
  vio.BeginReceive(buf, 0, 16, [&](void*) { again.set_value(); }, nullptr);
  test::WriteAll(fd, "12", 2);
  ASSERT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(vio.EndReceive(), 2);

  // End of stream ends the thread; a later receive still gets its callback.
  ::shutdown(fd, SHUT_WR);
  for (int round = 0; round < 2; ++round) {
    std::promise<void> eof;
    vio.BeginReceive(buf, 0, 16, [&](void*) { eof.set_value(); }, nullptr);
    ASSERT_EQ(eof.get_future().wait_for(5s), std::future_status::ready) << "round " << round;
    EXPECT_EQ(vio.EndReceive(), 0);
  }
  vio.Close();
  ::close(fd);
}

TEST(CRVioTcp, OperationsOnAClosedSocket) {
  // Never connected, so every operation below meets an invalid socket.
  TCRVioTcp vio(u"127.0.0.1", 1);
  std::uint8_t b[1] = {0};
  try {
    vio.ReadNoWait(b, 0, 1);
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), u"Socket not connected");
  }
  EXPECT_THROW(vio.WaitForData(0), SocketException);
  // Write does not throw here. It returns 0 and records the reason.
  EXPECT_EQ(vio.Write(b, 0, 1), 0);
  EXPECT_EQ(vio.LastError(), u"Error on data writing to the connection: Invalid socket");
  EXPECT_THROW(vio.Listen(1), EAssertionFailed);
}

}  // namespace
}  // namespace vl
