// A scripted MySQL server for protocol tests: a thread on 127.0.0.1 that
// accepts one connection, plays a list of steps (send these packet bytes,
// receive one packet, switch to TLS, drop the connection, close it and
// accept the next one) and records every packet it received, so a test can
// check the exact bytes the client sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/TlsPeer.h"

namespace vl::test {

using Packet = std::vector<std::uint8_t>;

// A received packet: its sequence number and its payload.
struct ReceivedPacket {
  std::uint8_t Seq = 0;
  Packet Payload;
};

// One plain packet on the wire: 3-byte length, sequence number, payload.
inline Packet Frame(std::uint8_t seq, const Packet& payload) {
  Packet out{std::uint8_t(payload.size()), std::uint8_t(payload.size() >> 8), std::uint8_t(payload.size() >> 16),
             seq};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline Packet Bytes8(std::string_view text) { return Packet(text.begin(), text.end()); }

inline void Append(Packet& p, const Packet& more) { p.insert(p.end(), more.begin(), more.end()); }
inline void AppendZ(Packet& p, std::string_view text) {
  p.insert(p.end(), text.begin(), text.end());
  p.push_back(0);
}
inline void AppendLE(Packet& p, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) p.push_back(std::uint8_t(v >> (8 * i)));
}
// A length-coded text as in column definitions and text rows.
inline void AppendLenStr(Packet& p, std::string_view text) {
  if (text.size() < 251) {
    p.push_back(std::uint8_t(text.size()));
  } else {
    p.push_back(252);
    AppendLE(p, text.size(), 2);
  }
  p.insert(p.end(), text.begin(), text.end());
}

// The 20-byte scramble the fake greetings carry.
inline Packet FakeScramble() {
  Packet s;
  for (int i = 0; i < 20; ++i) s.push_back(std::uint8_t('A' + i));
  return s;
}

struct GreetingOptions {
  std::uint8_t Protocol = 10;
  std::string Version = "5.0.99-fake";
  std::uint32_t ThreadId = 77;
  std::uint16_t Capabilities = 0xA28D;  // 4.1, secure connection, transactions, connect-with-db, long flag...
  std::uint8_t Charset = 8;
  std::uint16_t Status = 2;
  bool Tail = true;  // the 13 reserved bytes and the last 12 scramble bytes
  Packet Scramble = FakeScramble();
  std::uint16_t ExtCapabilities = 0;  // upper half of the flags (8 = plugin logins)
  std::string Plugin;                 // default login plugin, sent after the scramble
};

inline Packet Greeting(const GreetingOptions& o = {}) {
  Packet p{o.Protocol};
  AppendZ(p, o.Version);
  AppendLE(p, o.ThreadId, 4);
  p.insert(p.end(), o.Scramble.begin(), o.Scramble.begin() + 8);
  p.push_back(0);
  AppendLE(p, o.Capabilities, 2);
  if (!o.Tail) return p;
  p.push_back(o.Charset);
  AppendLE(p, o.Status, 2);
  AppendLE(p, o.ExtCapabilities, 2);
  p.push_back(o.ExtCapabilities ? 21 : 0);
  p.insert(p.end(), 10, 0);
  p.insert(p.end(), o.Scramble.begin() + 8, o.Scramble.begin() + 20);
  p.push_back(0);
  if (!o.Plugin.empty()) AppendZ(p, o.Plugin);
  return p;
}

inline Packet OkPacket(std::uint64_t affected = 0, std::uint64_t insertId = 0, std::uint16_t status = 2,
                       std::uint16_t warnings = 0, std::string_view info = {}) {
  Packet p{0, std::uint8_t(affected), std::uint8_t(insertId)};
  AppendLE(p, status, 2);
  AppendLE(p, warnings, 2);
  p.insert(p.end(), info.begin(), info.end());
  return p;
}

inline Packet EofPacket(std::uint16_t warnings = 0, std::uint16_t status = 2) {
  Packet p{254};
  AppendLE(p, warnings, 2);
  AppendLE(p, status, 2);
  return p;
}

inline Packet ErrorPacket(std::uint16_t code, std::string_view message) {
  Packet p{255};
  AppendLE(p, code, 2);
  p.insert(p.end(), message.begin(), message.end());
  return p;
}

// A 4.1 column definition of a VAR_STRING column.
inline Packet ColumnDef41(std::string_view name, std::uint8_t type = 253, std::uint32_t length = 30,
                          std::uint16_t flags = 0, std::uint8_t decimals = 0) {
  Packet p;
  AppendLenStr(p, "def");
  AppendLenStr(p, "db");
  AppendLenStr(p, "t");
  AppendLenStr(p, "t_org");
  AppendLenStr(p, name);
  AppendLenStr(p, name);
  p.push_back(12);
  AppendLE(p, 8, 2);
  AppendLE(p, length, 4);
  p.push_back(type);
  AppendLE(p, flags, 2);
  p.push_back(decimals);
  AppendLE(p, 0, 2);
  return p;
}

// Invariant: Port() is the bound port from construction on; the script runs
// once, on its own thread, between Start() and Join().
class FakeMySqlServer {
 public:
  struct Step {
    enum Kind { kSend, kReceive, kStartTls, kDrop, kAccept } What;
    Packet Bytes;  // for kSend: raw bytes, headers included
  };

  // Listens on a Unix-domain socket file instead of TCP.
  explicit FakeMySqlServer(const std::string& socketFile) : FSocketFile(socketFile) {
    ::unlink(socketFile.c_str());
    FListen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketFile.c_str(), sizeof addr.sun_path - 1);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FListen, 1);
  }

  FakeMySqlServer() {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(FListen, 4);
    socklen_t len = sizeof addr;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
  }
  ~FakeMySqlServer() {
    Join();
    ::close(FListen);
    if (!FSocketFile.empty()) ::unlink(FSocketFile.c_str());
  }

  int Port() const { return FPort; }

  // Script building: raw bytes, one framed packet, one packet to receive, a drop.
  FakeMySqlServer& SendRaw(Packet bytes) { return Add({Step::kSend, std::move(bytes)}); }
  FakeMySqlServer& Send(std::uint8_t seq, const Packet& payload) { return SendRaw(Frame(seq, payload)); }
  FakeMySqlServer& Receive(int count = 1) {
    for (int i = 0; i < count; ++i) Add({Step::kReceive, {}});
    return *this;
  }
  FakeMySqlServer& Drop() { return Add({Step::kDrop, {}}); }
  // Closes the current connection and waits for the client's next one (two
  // in a row refuse a connect: it is closed before the greeting).
  FakeMySqlServer& Accept() { return Add({Step::kAccept, {}}); }
  // The server's TLS handshake with this certificate; every step after it
  // runs over TLS.
  FakeMySqlServer& StartTls(const std::string& certFile, const std::string& keyFile) {
    FTlsCert = certFile;
    FTlsKey = keyFile;
    return Add({Step::kStartTls, {}});
  }

  void Start() {
    FThread = std::thread([this] { Run(); });
  }
  // Waits for the script to end (it ends by itself when the client goes away).
  void Join() {
    if (FThread.joinable()) FThread.join();
  }

  // What the server received, in order; valid after Join().
  const std::vector<ReceivedPacket>& Received() const { return FReceived; }
  // Empty when the script ran to its end, else what went wrong.
  const std::string& Failure() const { return FFailure; }

 private:
  FakeMySqlServer& Add(Step step) {
    FSteps.push_back(std::move(step));
    return *this;
  }

  bool Wait(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kTimeoutMs) == 1;
  }
  bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
    if (FTls) return FTls->ReadAll(data, size);
    while (size > 0) {
      if (!Wait(fd)) return false;
      ssize_t n = ::recv(fd, data, size, 0);
      if (n <= 0) return false;
      data += n;
      size -= std::size_t(n);
    }
    return true;
  }

  // The next client's socket, or -1 when none came.
  int AcceptNext() {
    if (!Wait(FListen)) {
      FFailure = "no client connected";
      return -1;
    }
    return ::accept(FListen, nullptr, nullptr);
  }

  void Run() {
    int fd = AcceptNext();
    if (fd < 0) return;
    for (std::size_t i = 0; i < FSteps.size() && FFailure.empty(); ++i) {
      const Step& step = FSteps[i];
      if (step.What == Step::kAccept) {
        FTls.reset();
        ::close(fd);
        fd = AcceptNext();
        if (fd < 0) return;
      } else if (step.What == Step::kSend) {
        const bool sent = FTls ? FTls->Write(step.Bytes.data(), step.Bytes.size())
                               : ::send(fd, step.Bytes.data(), step.Bytes.size(), MSG_NOSIGNAL) ==
                                     ssize_t(step.Bytes.size());
        if (!sent) FFailure = "send failed at step " + std::to_string(i);
      } else if (step.What == Step::kStartTls) {
        timeval limit{kTimeoutMs / 1000, 0};  // TLS reads block: bound them as the plain ones
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        FTls = std::make_unique<TlsServerEnd>(FTlsCert, FTlsKey);
        if (!FTls->Accept(fd)) FFailure = "TLS handshake failed at step " + std::to_string(i);
      } else if (step.What == Step::kReceive) {
        std::uint8_t header[4];
        ReceivedPacket packet;
        if (!ReadAll(fd, header, 4)) {
          FFailure = "no packet at step " + std::to_string(i);
          break;
        }
        packet.Seq = header[3];
        packet.Payload.resize(header[0] | header[1] << 8 | header[2] << 16);
        if (!ReadAll(fd, packet.Payload.data(), packet.Payload.size()))
          FFailure = "short packet at step " + std::to_string(i);
        FReceived.push_back(std::move(packet));
      } else {
        break;
      }
    }
    FTls.reset();
    ::close(fd);
  }

  static constexpr int kTimeoutMs = 10000;
  int FListen = -1;
  int FPort = 0;
  std::string FSocketFile;
  std::vector<Step> FSteps;
  std::vector<ReceivedPacket> FReceived;
  std::string FFailure;
  std::string FTlsCert, FTlsKey;
  std::unique_ptr<TlsServerEnd> FTls;
  std::thread FThread;
};

}  // namespace vl::test
