// versalume-monitor: receives what the framework's SQL monitor client sends.
// It listens on a TCP port, serves many clients at once from one poll loop,
// decodes each client's stream with limits (a client that breaks the protocol
// is dropped, the receiver goes on), and prints one line per event; the
// summary goes to standard error when it is stopped (SIGINT or SIGTERM).
// What a sender can make it hold is bounded: unfinished starts in bytes,
// clients in all and per address, and a client that sends nothing for the
// idle time-out is closed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "monitor/DBMonitorMessages.h"
#include "tools/common/OptionParser.h"
#include "tools/versalume-monitor/EventLog.h"

namespace vl::tools {
namespace {

constexpr char kUsage[] =
    "Usage: versalume-monitor [OPTIONS]\n"
    "  --port=N      TCP port to listen on (default 1000 as root, else 31000; 0 picks a free one)\n"
    "  --bind=ADDR   address to listen on (default 127.0.0.1)\n"
    "  --json        one JSON object per line instead of text\n"
    "  --stall       accept clients but never read from them (to test a client against a stuck monitor)\n"
    "  --max-pending-bytes=N  memory for starts waiting for their end (default 67108864)\n"
    "  --max-per-address=N    clients from one address at once (default 16)\n"
    "  --idle-timeout=S       close a client that sent nothing for S seconds (default 300)\n"
    "  --help        this text\n";
constexpr char kDefaultBind[] = "127.0.0.1";
constexpr int kMaxClients = 256;
constexpr std::size_t kReadChunk = 65536;
constexpr std::size_t kMaxPendingStarts = 100000;

struct TOptions {
  int Port = DefaultToolMonitorPort();
  std::string Bind = kDefaultBind;
  bool Json = false;
  bool Stall = false;
  long MaxPendingBytes = 64L << 20;
  long MaxPerAddress = 16;
  long IdleTimeout = 300;  // seconds
};

[[noreturn]] void UsageError(const std::string& Message) { tools::UsageError("versalume-monitor", kUsage, Message); }

TOptions ParseOptions(int argc, char** argv) {
  TOptions o;
  TOptionParser parser("versalume-monitor", kUsage);
  // A whole number from Min to Max, or a usage error naming the option.
  auto number = [](const char* Name, long Min, long Max, auto Set) {
    return [Name, Min, Max, Set](const std::string& Text) {
      char* end = nullptr;
      errno = 0;
      const long n = std::strtol(Text.c_str(), &end, 10);
      if (Text.empty() || *end != '\0' || errno != 0 || n < Min || n > Max)
        UsageError("invalid value '" + Text + "' for --" + Name);
      Set(n);
    };
  };
  parser.Value(0, "port", number("port", 0, 65535, [&o](long n) { o.Port = static_cast<int>(n); }));
  parser.Value(0, "max-pending-bytes", number("max-pending-bytes", 0, LONG_MAX, [&o](long n) { o.MaxPendingBytes = n; }));
  parser.Value(0, "max-per-address", number("max-per-address", 1, kMaxClients, [&o](long n) { o.MaxPerAddress = n; }));
  parser.Value(0, "idle-timeout", number("idle-timeout", 1, 86400, [&o](long n) { o.IdleTimeout = n; }));
  parser.Value(0, "bind", [&o](const std::string& v) { o.Bind = v; });
  parser.Flag(0, "json", [&o] { o.Json = true; });
  parser.Flag(0, "stall", [&o] { o.Stall = true; });
  parser.Parse(argc, argv, [](const std::string& word) { UsageError("unknown argument '" + word + "'"); });
  return o;
}

// SIGINT and SIGTERM write to this pipe so the poll loop wakes.
int gStopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] ssize_t r = ::write(gStopPipe[1], &byte, 1);
}

void InstallStopSignals() {
  if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("versalume-monitor: pipe");
    std::exit(1);
  }
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int Listen(const TOptions& o, int& Port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(o.Port));
  if (::inet_pton(AF_INET, o.Bind.c_str(), &addr.sin_addr) != 1) UsageError("invalid address '" + o.Bind + "'");
  const int sd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(sd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (sd < 0 || ::bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(sd, SOMAXCONN) != 0) {
    std::fprintf(stderr, "versalume-monitor: cannot listen on %s:%d: %s\n", o.Bind.c_str(), o.Port,
                 std::strerror(errno));
    std::exit(1);
  }
  socklen_t len = sizeof addr;
  ::getsockname(sd, reinterpret_cast<sockaddr*>(&addr), &len);
  Port = ntohs(addr.sin_port);
  return sd;
}

using TClock = std::chrono::steady_clock;
constexpr int kIdleCheckMs = 1000;

// One connected client and what is still undecoded of its stream.
struct TClient {
  int Sd;
  std::string Host;
  std::string Peer;  // host:port
  TMonitorStreamReader Reader;
  TClock::time_point LastHeard;
};

// Invariant: every client in FClients has an open socket between loop
// iterations (a dropped one is marked -1 and removed before the next poll).
class TReceiver {
 public:
  TReceiver(const TOptions& Options, int ListenSd)
      : FOptions(Options),
        FListenSd(ListenSd),
        FLog(Options.Json, kMaxPendingStarts, static_cast<std::size_t>(Options.MaxPendingBytes)) {}

  // Serves clients until a stop signal arrives.
  void Run() {
    std::vector<std::uint8_t> chunk(kReadChunk);
    for (;;) {
      std::vector<pollfd> fds{{gStopPipe[0], POLLIN, 0}, {FListenSd, POLLIN, 0}};
      for (const auto& c : FClients) fds.push_back({c->Sd, static_cast<short>(FOptions.Stall ? 0 : POLLIN), 0});
      if (::poll(fds.data(), fds.size(), FClients.empty() ? -1 : kIdleCheckMs) < 0 && errno != EINTR) break;
      if (fds[0].revents) break;
      if (fds[1].revents & POLLIN) Accept();
      // Clients accepted just now are not in fds; they are served next time.
      for (std::size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents) FOptions.Stall ? Hangup(fds[i].fd) : Serve(fds[i].fd, chunk);
      DropIdle();
      FClients.erase(std::remove_if(FClients.begin(), FClients.end(), [](const auto& c) { return c->Sd < 0; }),
                     FClients.end());
      Flush();
    }
    Flush();
    for (const auto& c : FClients) ::close(c->Sd);
    std::fputs(FLog.Summary().c_str(), stderr);
  }

 private:
  void Accept() {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const int sd = ::accept4(FListenSd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (sd < 0) return;
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    const std::string host = text;
    const auto fromHost = std::count_if(FClients.begin(), FClients.end(), [&](const auto& c) { return c->Host == host; });
    if (FClients.size() >= kMaxClients || fromHost >= FOptions.MaxPerAddress) {
      std::fprintf(stderr, "versalume-monitor: too many clients%s, refused one from %s\n",
                   FClients.size() >= kMaxClients ? "" : " from one address", host.c_str());
      ::close(sd);
      return;
    }
    FClients.push_back(std::make_unique<TClient>(TClient{
        sd, host, host + ":" + std::to_string(ntohs(from.sin_port)), TMonitorStreamReader(FLimits), TClock::now()}));
  }

  // Closes the clients that sent nothing for the idle time-out.
  void DropIdle() {
    const auto limit = TClock::now() - std::chrono::seconds(FOptions.IdleTimeout);
    for (const auto& c : FClients)
      if (c->Sd >= 0 && c->LastHeard < limit) {
        std::fprintf(stderr, "versalume-monitor: closed idle %s\n", c->Peer.c_str());
        Drop(*c, nullptr);
      }
  }

  TClient* Find(int Sd) {
    for (const auto& c : FClients)
      if (c->Sd == Sd) return c.get();
    return nullptr;
  }

  // Stalled: a client is only closed when it hangs up.
  void Hangup(int Sd) {
    if (TClient* client = Find(Sd)) Drop(*client, nullptr);
  }

  void Serve(int Sd, std::vector<std::uint8_t>& Chunk) {
    TClient* client = Find(Sd);
    if (!client) return;
    ssize_t n;
    do {
      n = ::recv(Sd, Chunk.data(), Chunk.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      Drop(*client, nullptr);
      return;
    }
    client->LastHeard = TClock::now();
    client->Reader.Feed({Chunk.data(), static_cast<std::size_t>(n)});
    try {
      TDecodeResult message;
      while (client->Reader.Next(message))
        if (message.Message) FLog.Message(*message.Message, FOut);
    } catch (const EMonitorProtocolError& e) {
      Drop(*client, &e);
    }
  }

  void Drop(TClient& Client, const Exception* Why) {
    if (Why)
      std::fprintf(stderr, "versalume-monitor: dropped %s: %s\n", Client.Peer.c_str(),
                   StringToUtf8(Why->Message()).c_str());
    ::close(Client.Sd);
    Client.Sd = -1;
  }

  void Flush() {
    if (FOut.empty()) return;
    std::fwrite(FOut.data(), 1, FOut.size(), stdout);
    std::fflush(stdout);
    FOut.clear();
  }

  const TOptions& FOptions;
  int FListenSd;
  TMessageLimits FLimits;
  TEventLog FLog;
  std::vector<std::unique_ptr<TClient>> FClients;
  std::string FOut;
};

int Main(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  InstallStopSignals();
  int port = 0;
  const int sd = Listen(options, port);
  std::fprintf(stderr, "versalume-monitor: listening on %s:%d\n", options.Bind.c_str(), port);
  std::fflush(stderr);
  TReceiver(options, sd).Run();
  ::close(sd);
  return 0;
}

}  // namespace
}  // namespace vl::tools

int main(int argc, char** argv) { return vl::tools::Main(argc, argv); }
