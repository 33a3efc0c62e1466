// Throughput of the stream and packet layers over loopback TCP: small reads
// through the read-ahead buffer, ReceiveRow for 100-byte and 1 MB packets,
// and ReceiveRow over the compressed framing. A peer thread streams data
// until the client closes the connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "mysql/protocol/MySqlNetRud.h"
#include "transport/CRVioTcp.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Loops over partial sends until all n bytes are out. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE. Returns false on an error or a zero-byte send.
bool SendAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// A loopback connection whose peer runs Produce(fd) until a send fails.
// Invariant: the peer thread is joined before the listener closes.
class Streamer {
 public:
  // The zeroed sin_port asks the kernel for any free port, which getsockname then reads back into
  // Port. Backlog 1 suits the single connection the peer accepts.
  explicit Streamer(std::function<void(int)> Produce) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(FListen, 1);
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    Port = ntohs(a.sin_port);
    // Produce is captured by value, so the thread's copy outlives the constructor's argument.
    FPeer = std::thread([this, Produce] {
      int fd = ::accept(FListen, nullptr, nullptr);
      Produce(fd);
      ::close(fd);
    });
  }
  // join blocks until Produce returns, which happens only once a send fails. Each benchmark
  // therefore closes its client before the Streamer goes out of scope.
  ~Streamer() {
    FPeer.join();
    ::close(FListen);
  }
  int Port;

 private:
  int FListen;
  std::thread FPeer;
};

std::unique_ptr<vl::TCRVioTcp> Connect(int port) {
  auto vio = std::make_unique<vl::TCRVioTcp>(u"127.0.0.1", port);
  vio->Connect();
  return vio;
}

// Each iteration reads field bytes (4 or 16) from an endless 1 MB stream of 'f'; the 64-byte
// buffer limits the argument to 64.
void BM_ReadSmallFields(benchmark::State& state) {
  const int field = static_cast<int>(state.range(0));
  Streamer peer([](int fd) {
    Bytes block(1 << 20, 'f');
    while (SendAll(fd, block.data(), block.size())) {
    }
  });
  auto vio = Connect(peer.Port);
  std::uint8_t buf[64];
  for (auto _ : state) {
    if (vio->Read(buf, 0, field) != field) state.SkipWithError("short read");
    benchmark::DoNotOptimize(buf);
  }
  state.SetBytesProcessed(state.iterations() * field);
  vio->Close();
}
BENCHMARK(BM_ReadSmallFields)->Arg(4)->Arg(16)->UseRealTime();

void BM_ReceiveRow(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  // One block of 256 packets (sequence 0-255), sent over and over; packets
  // of a megabyte or more go out one by one.
  Streamer peer([size](int fd) {
    // Each packet header is a 3-byte little-endian length plus a sequence byte; for size 100 it is
    // 100, 0, 0, i. A 1 MB packet (0, 0, 16, seq) goes out one per send.
    const std::size_t perBlock = size < 65536 ? 256 : 1;
    Bytes block;
    for (std::size_t i = 0; i < perBlock; ++i) {
      block.insert(block.end(), {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                 static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(i)});
      block.resize(block.size() + size, 'r');
    }
    // Only block[3], the first packet's sequence byte, changes. With 256 packets, seq + 256 wraps
    // back to 0, so the block repeats unchanged. With one packet, seq counts 0 to 255 and wraps.
    for (std::uint8_t seq = 0;; seq = static_cast<std::uint8_t>(seq + perBlock)) {
      block[3] = seq;
      if (!SendAll(fd, block.data(), block.size())) return;
    }
  });
  vl::TMySqlNet net;
  net.SetVio(Connect(peer.Port));
  // Called once before the loop; every ReceiveRow after it reads the next packet of a stream whose
  // sequence numbers run on without a break.
  net.NewCommand();
  for (auto _ : state) {
    net.ReceiveRow();
    benchmark::DoNotOptimize(net.Row());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  net.Close();
}
BENCHMARK(BM_ReceiveRow)->Arg(100)->Arg(1 << 20)->UseRealTime();

// Frames of 100 packets of 100 bytes of text-like data, deflated.
void BM_ReceiveRowCompressed(benchmark::State& state) {
  // Each frame's content is 100 packets of a 4-byte header (length 100, sequence 0) plus 100
  // bytes, for 10,400 bytes in all.
  constexpr std::size_t packetSize = 100, perFrame = 100;
  Bytes frames;
  for (int seq = 0; seq < 256; ++seq) {
    Bytes content;
    for (std::size_t p = 0; p < perFrame; ++p) {
      content.insert(content.end(), {static_cast<std::uint8_t>(packetSize), 0, 0, 0});
      // Varying the letter with both the byte position and the packet index gives repetitive,
      // compressible text.
      for (std::size_t i = 0; i < packetSize; ++i) content.push_back(static_cast<std::uint8_t>('a' + (i * 7 + p) % 26));
    }
    uLongf n = compressBound(content.size());
    Bytes body(n);
    // compress updates n from the bound to the actual compressed size; the body is trimmed to it.
    compress(body.data(), &n, content.data(), content.size());
    body.resize(n);
    // A 7-byte frame header: 3-byte compressed length, frame sequence 0 to 255, then 3-byte
    // uncompressed length.
    frames.insert(frames.end(), {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(seq),
                                 static_cast<std::uint8_t>(content.size()),
                                 static_cast<std::uint8_t>(content.size() >> 8),
                                 static_cast<std::uint8_t>(content.size() >> 16)});
    frames.insert(frames.end(), body.begin(), body.end());
  }
  // frames is captured by reference; it is declared before peer, so it outlives the thread that
  // the Streamer destructor joins.
  Streamer peer([&frames](int fd) {
    while (SendAll(fd, frames.data(), frames.size())) {
    }
  });
  vl::TMySqlNet net;
  net.SetVio(Connect(peer.Port));
  // Compression is switched on before NewCommand and the first ReceiveRow.
  net.SetCompress(true);
  net.NewCommand();
  for (auto _ : state) {
    net.ReceiveRow();
    benchmark::DoNotOptimize(net.Row());
  }
  // Counts the 100 payload bytes per row, not the compressed bytes on the wire.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packetSize));
  net.Close();
}
BENCHMARK(BM_ReceiveRowCompressed)->UseRealTime();

}  // namespace
