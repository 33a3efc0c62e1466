// soak-relay: the network between the soak's clients and its server. A
// single-threaded TCP relay (one poll loop, non-blocking sockets) that
// forwards every byte both ways and, on a signal, misbehaves as a network
// would:
//
//   SIGUSR1  stall: stop moving bytes and accepting connections (the
//            connections stay open); the next SIGUSR1 resumes
//   SIGUSR2  reset: every relayed connection is closed with a TCP reset on
//            both sides at once
//   SIGTERM  exit (prints what it relayed)
//
//   soak-relay --listen PORT --to PORT [--pid-file FILE]
//
// Both ends are on 127.0.0.1. A connection whose server end cannot be
// reached (the server is restarting) is closed at once, as a refused
// connect would be.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "tools/common/OptionParser.h"

namespace {

constexpr char kProgram[] = "soak-relay";
constexpr char kUsage[] = "usage: soak-relay --listen PORT --to PORT [--pid-file FILE]\n";
// Bytes held per direction before the relay stops reading that side.
constexpr std::size_t kBufferLimit = 256 * 1024;
// The poll wait, so that a signal's flag is seen soon.
constexpr int kPollMs = 50;

std::atomic<bool> gStallToggle{false}, gReset{false}, gStop{false};

extern "C" void OnSignal(int signal) {
  if (signal == SIGUSR1) gStallToggle = true;
  else if (signal == SIGUSR2) gReset = true;
  else gStop = true;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Closes with a reset instead of the orderly end.
void CloseWithReset(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

// One relayed connection. Invariant: both descriptors are open while the
// pair is in the list; Pending[i] holds bytes read from side i not yet
// written to the other side.
struct TPair {
  int Fd[2];
  std::string Pending[2];
  bool Done = false;
};

class TRelay {
 public:
  TRelay(int listenPort, int serverPort) : FServerPort(serverPort) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = Loopback(listenPort);
    if (::bind(FListen, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 256) != 0) {
      std::perror("soak-relay: listen");
      std::exit(1);
    }
    SetNonBlocking(FListen);
  }

  void Run() {
    while (!gStop) {
      if (gStallToggle.exchange(false)) {
        FStalled = !FStalled;
        std::fprintf(stderr, "soak-relay: %s\n", FStalled ? "stalled" : "resumed");
      }
      if (gReset.exchange(false)) ResetAll();
      PollOnce();
    }
    std::fprintf(stderr, "soak-relay: %ld connections relayed, %ld reset\n", FAccepted, FResetCount);
  }

 private:
  void PollOnce() {
    std::vector<pollfd> fds;
    std::vector<std::pair<TPair*, int>> owners;
    if (!FStalled) {
      fds.push_back({FListen, POLLIN, 0});
      owners.emplace_back(nullptr, 0);
      for (TPair& p : FPairs)
        for (int side = 0; side < 2; ++side) {
          short events = 0;
          if (p.Pending[side].size() < kBufferLimit) events |= POLLIN;
          if (!p.Pending[1 - side].empty()) events |= POLLOUT;
          fds.push_back({p.Fd[side], events, 0});
          owners.emplace_back(&p, side);
        }
    }
    if (::poll(fds.data(), fds.size(), kPollMs) <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto [pair, side] = owners[i];
      if (!pair) Accept();
      else Serve(*pair, side, fds[i].revents);
    }
    FPairs.remove_if([](const TPair& p) { return p.Done; });
  }

  void Accept() {
    for (;;) {
      const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (client < 0) return;
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const sockaddr_in a = Loopback(FServerPort);
      if (::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        ::close(server);
        CloseWithReset(client);
        continue;
      }
      SetNonBlocking(server);
      const int on = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      FPairs.push_back(TPair{{client, server}, {}, false});
      ++FAccepted;
    }
  }

  void Serve(TPair& p, int side, short revents) {
    if (p.Done) return;
    if (revents & POLLOUT) Flush(p, 1 - side);
    if (p.Done) return;
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[16384];
      const ssize_t n = ::recv(p.Fd[side], buffer, sizeof buffer, 0);
      if (n > 0) {
        p.Pending[side].append(buffer, static_cast<std::size_t>(n));
        Flush(p, side);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // One end went away: what it sent before goes on if it can, then
        // the other end is closed too.
        Flush(p, side);
        Close(p);
      }
    }
  }

  // Writes what side `from` sent to the other side, as far as it takes it.
  void Flush(TPair& p, int from) {
    std::string& data = p.Pending[from];
    while (!data.empty()) {
      const ssize_t n = ::send(p.Fd[1 - from], data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN && errno != EINTR) Close(p);
        return;
      }
      data.erase(0, static_cast<std::size_t>(n));
    }
  }

  void Close(TPair& p) {
    if (p.Done) return;
    ::close(p.Fd[0]);
    ::close(p.Fd[1]);
    p.Done = true;
  }

  void ResetAll() {
    for (TPair& p : FPairs) {
      CloseWithReset(p.Fd[0]);
      CloseWithReset(p.Fd[1]);
      ++FResetCount;
    }
    FPairs.clear();
    std::fprintf(stderr, "soak-relay: reset %ld connections\n", FResetCount);
  }

  int FListen;
  int FServerPort;
  bool FStalled = false;
  std::list<TPair> FPairs;
  long FAccepted = 0, FResetCount = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int listenPort = 0, serverPort = 0;
  std::string pidFile;
  vl::tools::TOptionParser parser(kProgram, kUsage);
  parser.Value(0, "listen", [&](const std::string& v) { listenPort = std::stoi(v); });
  parser.Value(0, "to", [&](const std::string& v) { serverPort = std::stoi(v); });
  parser.Value(0, "pid-file", [&](const std::string& v) { pidFile = v; });
  parser.Parse(argc, argv, [&](const std::string& word) { parser.UsageError("unexpected argument " + word); });
  if (listenPort <= 0 || serverPort <= 0) parser.UsageError("--listen and --to are needed");

  struct sigaction action{};
  action.sa_handler = OnSignal;
  for (int s : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT}) ::sigaction(s, &action, nullptr);
  TRelay relay(listenPort, serverPort);
  if (!pidFile.empty()) std::ofstream(pidFile) << ::getpid() << "\n";
  relay.Run();
  return 0;
}
