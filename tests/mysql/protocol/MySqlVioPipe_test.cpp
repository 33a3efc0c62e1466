// The socket-file stream against listeners made here: which host may use the
// file, the errors of a missing file and of a server that stays busy, the
// capped writes.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mysql/protocol/MySqlErrorsRud.h"
#include "mysql/protocol/MySqlVioPipeRud.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

// A listening Unix-domain socket in a private folder.
class SocketFileListener {
 public:
  explicit SocketFileListener(int Backlog = 4) {
    // The process id keeps concurrent test processes off the same file; the unlink removes a stale
    // file, since bind fails on an existing path.
    Path = (fs::temp_directory_path() / ("vl_pipe_" + std::to_string(::getpid()) + ".sock")).string();
    ::unlink(Path.c_str());
    Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most sun_path minus one bytes are copied, and the zeroed addr supplies the terminator; a
    // longer path would be cut short.
    Path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(Fd, Backlog), 0);
  }
  ~SocketFileListener() {
    ::close(Fd);
    ::unlink(Path.c_str());
  }
  // True when a client is waiting to be accepted.
  bool Pending() const {
    pollfd p{Fd, POLLIN, 0};
    // A zero timeout makes poll return at once, so this only reports a client already queued.
    return ::poll(&p, 1, 0) == 1;
  }
  // Connects a raw client (it fills one backlog slot).
  int RawClient() const {
    // The socket is non-blocking so that connecting to a full backlog fails at once instead of
    // waiting.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    Path.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // Path holds the socket file's path, and Fd is the listening descriptor that tests accept on
  // directly.
  std::string Path;
  int Fd;
};


TEST(MySqlVioPipe, HostsOtherThanThisMachineAndMissingFilesAreError2017) {
  SocketFileListener listener;
  const struct {
    const char16_t* Host;
    bool Missing;
    const char16_t* ExpectedHost;
    const char16_t* Detail;
  } cases[] = {
      {u"db.example.com", false, u"db.example.com", u"The socket file reaches a server on this machine only"},
      {u"127.0.0.1", false, u"127.0.0.1", u"The socket file reaches a server on this machine only"},
      {u"", true, u".", u"No such file or directory"},
      {u"LOCALHOST", true, u".", u"No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Host));
    const std::string path = c.Missing ? listener.Path + ".missing" : listener.Path;
    TMySqlVioPipe vio(c.Host, 3306, S(path));
    try {
      vio.Connect();
      ADD_FAILURE() << "connected";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_NAMEDPIPEOPEN_ERROR);
      EXPECT_EQ(e.Message(), u"Can't open named pipe to host: " + String(c.ExpectedHost) + u"  pipe: " + S(path) +
                                 u" (" + S(path) + u")\r\n" + c.Detail);
      EXPECT_EQ(vio.LastError(), e.Message());
    }
    EXPECT_FALSE(vio.GetConnected());
    // An empty queue shows that no connection attempt ever reached the listener.
    EXPECT_FALSE(listener.Pending()) << "a remote host must not reach the local server";
  }
}

TEST(MySqlVioPipe, LocalHostNamesConnectWhateverThePort) {
  SocketFileListener listener;
  for (const char16_t* host : {u"", u"localhost", u"LocalHost", u"."}) {
    // Port 1 is passed to show that the port plays no part for a socket file.
    TMySqlVioPipe vio(host, 1, S(listener.Path));
    vio.Connect();
    EXPECT_TRUE(vio.GetConnected());
    // Each connection is accepted and closed so the backlog never fills across the four hosts.
    const int server = ::accept(listener.Fd, nullptr, nullptr);
    ASSERT_GE(server, 0);
    ::close(server);
  }
  // An empty socket file falls back to MYSQL_UNIX_ADDR.
  EXPECT_EQ(TMySqlVioPipe(u"", 0, u"").SocketFile(), MYSQL_UNIX_ADDR);
}

TEST(MySqlVioPipe, FullBacklogIsError2016AfterTheTimeout) {
  SocketFileListener listener(0);
  std::vector<int> fillers;
  // The cap of 8 ends the loop even if the system queues more clients than the requested backlog
  // of 0.
  while (fillers.size() < 8) {  // until the backlog refuses one more
    const int fd = listener.RawClient();
    if (fd == -1) break;
    fillers.push_back(fd);
  }
  TMySqlVioPipe vio(u"localhost", 0, S(listener.Path));
  // With a one-second timeout, the failure is expected after 0.9 to 3.0 seconds.
  vio.SetTimeout(1);
  const auto start = std::chrono::steady_clock::now();
  try {
    vio.Connect();
    ADD_FAILURE() << "connected to a full backlog";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_NAMEDPIPEWAIT_ERROR);
    EXPECT_EQ(e.Message(), u"Can't wait for named pipe to host: .  pipe: " + S(listener.Path) + u" (" +
                               S(listener.Path) + u")");
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 0.9);
  EXPECT_LT(seconds, 3.0);
  for (int fd : fillers) ::close(fd);
}

TEST(MySqlVioPipe, WritesAreCappedAt65535BytesPerCall) {
  SocketFileListener listener;
  TMySqlVioPipe vio(u"", 0, S(listener.Path));
  vio.Connect();
  const int server = ::accept(listener.Fd, nullptr, nullptr);
  std::vector<std::uint8_t> data(100000);
  // i * 7 truncated to a byte gives a repeating pattern, so reordered or lost bytes show up in the
  // comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
  std::vector<std::uint8_t> received;
  std::thread reader([&] {
    std::uint8_t chunk[8192];
    // The reader expects the data twice: 65535 + 34465 bytes from the two capped writes, then
    // 100000 bytes from Write.
    while (received.size() < 2 * data.size()) {
      ssize_t n = ::recv(server, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.insert(received.end(), chunk, chunk + n);
    }
  });
  EXPECT_EQ(vio.WriteNoWait(data.data(), 0, 100000), 65535);
  EXPECT_EQ(vio.WriteNoWait(data.data(), 65535, 34465), 34465);
  EXPECT_EQ(vio.Write(data.data(), 0, 100000), 100000);  // the retrying write sends the rest
  reader.join();
  std::vector<std::uint8_t> twice = data;
  twice.insert(twice.end(), data.begin(), data.end());
  EXPECT_EQ(received, twice);
  ::close(server);
}

}  // namespace
}  // namespace vl
