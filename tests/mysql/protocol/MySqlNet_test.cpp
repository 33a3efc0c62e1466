// The packet layer over a real loopback connection: framing of outgoing and
// incoming payloads around the 16 MB boundary, sequence numbers, error
// packets, lost connections, the compressed framing, the row ring and the
// writers.
#include "mysql/protocol/MySqlNetRud.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <future>
#include <thread>

#include "transport/CRVioTcp.h"
#include "transport/LoopbackPeer.h"

namespace vl {
namespace {

using test::LoopbackListener;

// Bytes that never start with the error marker 255.
Bytes Pattern(std::size_t n, int seed = 0) {
  Bytes v(n);
  // Byte i is i*31 plus seed%200 plus i>>12, cut to 8 bits. Byte 0 is seed%200, which is below 200
  // and so never 255. The i>>12 term shifts the sequence every 4096 bytes, so a misplaced chunk
  // does not match by chance.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 31 + seed % 200 + (i >> 12));
  return v;
}

// Writes the 4-byte packet header: the length as 3 little-endian bytes, then the sequence number.
// For example, length 300 becomes 0x2C, 0x01, 0x00, and any bits above 24 are dropped.
void PutHeader(Bytes& out, std::size_t length, std::uint8_t seq) {
  out.push_back(static_cast<std::uint8_t>(length));
  out.push_back(static_cast<std::uint8_t>(length >> 8));
  out.push_back(static_cast<std::uint8_t>(length >> 16));
  out.push_back(seq);
}

// The protocol's framing, written independently of the code under test: a
// payload of 16777215 bytes or more is split, and a final full packet is
// followed by an empty one.
Bytes Packets(const Bytes& payload, std::uint8_t& seq) {
  Bytes out;
  std::size_t pos = 0, n;
  // The do-while emits one header even for an empty payload. The loop ends only after a packet
  // shorter than MAX, so MAX+1 yields MAX then 1, and exactly MAX yields MAX then 0. Seq is taken
  // by reference, so back-to-back calls keep numbering one reply.
  do {
    n = std::min<std::size_t>(payload.size() - pos, MAX_PACKET_LENGTH);
    PutHeader(out, n, seq++);
    out.insert(out.end(), payload.begin() + pos, payload.begin() + pos + n);
    pos += n;
  } while (n == MAX_PACKET_LENGTH);
  return out;
}

// One compressed frame around Content (zlib-compressed when Deflate).
Bytes Frame(const Bytes& content, std::uint8_t seq, bool deflate) {
  // Without Deflate the body goes out as is, and an uncompressed length of 0 marks the frame as
  // raw.
  Bytes body = content;
  std::size_t ulen = 0;
  if (deflate) {
    // compressBound gives the worst-case size. The buffer is then shrunk to what compress actually
    // wrote.
    uLongf n = compressBound(content.size());
    body.resize(n);
    compress(body.data(), &n, content.data(), content.size());
    body.resize(n);
    ulen = content.size();
  }
  Bytes out;
  PutHeader(out, body.size(), seq);
  // The 3-byte uncompressed length follows the usual header, giving a 7-byte frame header.
  out.push_back(static_cast<std::uint8_t>(ulen));
  out.push_back(static_cast<std::uint8_t>(ulen >> 8));
  out.push_back(static_cast<std::uint8_t>(ulen >> 16));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

struct Packet {
  std::size_t Length;
  std::uint8_t Seq;
};

// Splits a captured plain stream into packet headers and the joined payload.
std::vector<Packet> ParsePackets(const Bytes& stream, Bytes& payload) {
  std::vector<Packet> packets;
  std::size_t pos = 0;
  // A tail shorter than a header ends the loop, and the check after it reports those leftover
  // bytes.
  while (pos + 4 <= stream.size()) {
    std::size_t len = stream[pos] | stream[pos + 1] << 8 | stream[pos + 2] << 16;
    packets.push_back({len, stream[pos + 3]});
    pos += 4;
    // EXPECT rather than ASSERT, because the function returns a value. The std::min below keeps
    // the copy inside a truncated stream.
    EXPECT_LE(pos + len, stream.size());
    payload.insert(payload.end(), stream.begin() + pos, stream.begin() + std::min(pos + len, stream.size()));
    pos += len;
  }
  EXPECT_EQ(pos, stream.size());
  return packets;
}

// A TMySqlNet connected to a raw peer socket on 127.0.0.1.
class NetPair : public ::testing::Test {
 protected:
  void SetUp() override {
    // The client connects before the peer accepts, so the peer's Accept has a connection waiting
    // on the loopback listener.
    auto vio = std::make_unique<TCRVioTcp>(u"127.0.0.1", Listener.Port);
    vio->SetReceiveTimeout(20);
    vio->Connect();
    Net.SetVio(std::move(vio));
    Peer = Listener.Accept();
  }
  void TearDown() override {
    Net.Close();  // a writer blocked on a client that stopped reading ends here
    if (Writer.joinable()) Writer.join();
    // Peer is -1 when the test already closed it (the reset test), so it is not closed twice. It
    // is closed only after the writer thread has joined.
    if (Peer != -1) ::close(Peer);
  }

  // The peer sends Data from a thread (large payloads exceed socket buffers).
  void Serve(Bytes data, bool closeAfter = false) {
    // The data is moved into the thread. Writer must not already be joinable, or assigning to
    // std::thread terminates the process, so each test serves once at most.
    Writer = std::thread([this, data = std::move(data), closeAfter] {
      test::WriteAll(Peer, data);
      // The half-close lets the client see end of stream after the last byte.
      if (closeAfter) ::shutdown(Peer, SHUT_WR);
    });
  }
  // Everything the client sends until FinishCapture.
  void StartCapture() {
    // Reads on a separate thread until end of stream, so large commands do not block on full
    // socket buffers.
    Captured = std::async(std::launch::async, [this] { return test::ReadToEnd(Peer); });
  }
  Bytes FinishCapture() {
    // Only the client's write side is shut. ReadToEnd then returns, and the client can still
    // receive replies afterwards.
    static_cast<TCRVioTcp*>(Net.vio())->ShutDown(SHUT_WR);
    return Captured.get();
  }
  // The next command's reply must end in "lost connection" with this text.
  void ExpectLostConnection(const String& message) {
    // NewCommand restarts the sequence at 0 before the reply is read.
    Net.NewCommand();
    try {
      Net.ReceiveRow();
      FAIL();
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_SERVER_LOST);
      EXPECT_EQ(e.Message(), message);
    }
  }

  LoopbackListener Listener;
  TMySqlNet Net;
  int Peer = -1;
  std::thread Writer;
  std::future<Bytes> Captured;
};

constexpr std::size_t MAX = MAX_PACKET_LENGTH;

TEST_F(NetPair, OutgoingFramingAroundThe16MBBoundary) {
  // Payload sizes (command byte included) and the packet lengths they become.
  struct Case {
    std::size_t Payload;
    std::vector<std::size_t> Lengths;
  } cases[] = {
      {1, {1}},           {250, {250}},           {251, {251}},          {8192, {8192}},
      {8193, {8193}},     {65535, {65535}},       {65536, {65536}},      {MAX - 1, {MAX - 1}},
      {MAX, {MAX, 0}},    {MAX + 1, {MAX, 1}},    {2 * MAX, {MAX, MAX, 0}}, {2 * MAX + 7, {MAX, MAX, 7}},
  };
  // All commands go into one capture. Their payloads are joined in order and compared as a whole
  // at the end.
  StartCapture();
  Bytes expectedPayload;
  std::vector<Packet> expected;
  for (const Case& c : cases) {
    // The argument is one byte shorter than Payload because command byte 3 is written first. For
    // example, Payload 2*MAX+7 becomes packets MAX, MAX, 7 with sequence numbers 0, 1, 2.
    Bytes arg = Pattern(c.Payload - 1, static_cast<int>(c.Payload));
    // Each NewCommand restarts the sequence, so every case's expected numbers begin at 0.
    Net.NewCommand();
    Net.WriteByte(3);
    Net.WriteOrSendBytes(arg.data(), 0, static_cast<int>(arg.size()));
    Net.Send();
    expectedPayload.push_back(3);
    expectedPayload.insert(expectedPayload.end(), arg.begin(), arg.end());
    std::uint8_t seq = 0;
    for (std::size_t len : c.Lengths) expected.push_back({len, seq++});
  }
  Net.NewCommand();
  Net.SendEmpty();  // an empty packet on its own
  expected.push_back({0, 0});

  Bytes payload;
  auto packets = ParsePackets(FinishCapture(), payload);
  ASSERT_EQ(packets.size(), expected.size());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].Length, expected[i].Length) << "packet " << i;
    EXPECT_EQ(packets[i].Seq, expected[i].Seq) << "packet " << i;
  }
  // The joined payload checks that splitting neither drops nor duplicates bytes across packet
  // borders.
  EXPECT_TRUE(payload == expectedPayload);
}

TEST_F(NetPair, PayloadWrittenIntoTheSlotBeyondOnePacketIsSplit) {
  StartCapture();
  Bytes big = Pattern(MAX + 10);
  Net.NewCommand();
  // The whole buffer is written into the slot before Send. Send must split it into MAX and 10,
  // with no trailing empty packet since the last one is short.
  Net.WriteBytes(big);
  Net.Send();
  Bytes payload;
  auto packets = ParsePackets(FinishCapture(), payload);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].Length, MAX);
  EXPECT_EQ(packets[1].Length, 10u);
  EXPECT_TRUE(payload == big);
}

TEST_F(NetPair, IncomingPayloadsAreJoined) {
  // All sizes arrive as one reply, so sequence numbers run on across rows. 2*MAX comes as MAX,
  // MAX, 0 and must join into one row of 2*MAX bytes.
  std::size_t sizes[] = {0, 1, 250, 251, 65535, 65536, MAX - 1, MAX, MAX + 1, 2 * MAX};
  Bytes stream;
  std::uint8_t seq = 0;
  for (std::size_t n : sizes) {
    Bytes p = Packets(Pattern(n, static_cast<int>(n)), seq);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  Serve(std::move(stream));
  Net.NewCommand();
  for (std::size_t n : sizes) {
    Net.ReceiveRow();
    ASSERT_EQ(static_cast<std::size_t>(Net.Length()), n);
    Bytes want = Pattern(n, static_cast<int>(n));
    // An empty row has nothing to compare.
    EXPECT_TRUE(n == 0 || std::memcmp(Net.Row(), want.data(), n) == 0) << "size " << n;
  }
}

TEST_F(NetPair, SequenceNumbersWrapWithinOneCommand) {
  StartCapture();
  Net.NewCommand();
  // 300 sends within one command push the sequence past 255. Packet 256 wraps to 0, and packet 299
  // carries 299 mod 256 = 43.
  for (int i = 0; i < 300; ++i) {
    Net.WriteByte(static_cast<std::uint8_t>(i));
    Net.Send();
  }
  Bytes payload;
  auto packets = ParsePackets(FinishCapture(), payload);
  ASSERT_EQ(packets.size(), 300u);
  EXPECT_EQ(packets[255].Seq, 255);
  EXPECT_EQ(packets[256].Seq, 0);
  EXPECT_EQ(packets[299].Seq, 43);

  Bytes stream;
  std::uint8_t seq = 0;
  for (int i = 0; i < 300; ++i) {
    // Each incoming payload starts with 1, so even i = 255 never puts the error marker first. Byte
    // 1 carries i for the check.
    Bytes p = Packets(Bytes{1, static_cast<std::uint8_t>(i)}, seq);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  Serve(std::move(stream));
  // A new command resets the expected incoming sequence to 0, even though the client has just sent
  // 300 packets.
  Net.NewCommand();
  for (int i = 0; i < 300; ++i) {
    Net.ReceiveRow();
    ASSERT_EQ(Net.Packet()[1], static_cast<std::uint8_t>(i));
  }
}

TEST_F(NetPair, PacketOutOfOrder) {
  Bytes stream;
  // Three empty packets numbered 0, 1, 3. The first two are read as zero-length rows, and the
  // third skips 2.
  for (std::uint8_t seq : {0, 1, 3}) PutHeader(stream, 0, seq);
  Serve(stream);
  Net.NewCommand();
  Net.ReceiveRow();
  Net.ReceiveRow();
  try {
    Net.ReceiveRow();
    FAIL() << "out-of-order packet accepted";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), ER_NET_PACKETS_OUT_OF_ORDER);
    EXPECT_EQ(e.Message(), u"ReceiveHeader: Net packets out of order: received[3], expected[2]");
  }
}

TEST_F(NetPair, ErrorPacketRaisesTheServerError) {
  const char text[] = "#28000Access denied for user 'vl'@'localhost' (using password: YES)";
  // 0x15, 0x04 is the code 0x0415 = 1045 in little-endian. The text that follows keeps its '#' SQL
  // state, which the message must retain.
  Bytes err = {0xFF, 0x15, 0x04};
  err.insert(err.end(), text, text + sizeof text - 1);
  std::uint8_t seq = 0;
  Bytes stream = Packets(err, seq);
  // Seq is now 1, so the second copy continues the reply's numbering and is not refused as out of
  // order.
  Bytes again = Packets(err, seq);  // the same packet, discarded by SkipRow
  stream.insert(stream.end(), again.begin(), again.end());
  Serve(stream);
  Net.NewCommand();
  for (int pass = 0; pass < 2; ++pass) {
    try {
      std::uint8_t first;
      if (pass == 0)
        Net.ReceiveRow();
      else
        Net.SkipRow(first);
      FAIL() << "error packet accepted";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), 1045);
      EXPECT_TRUE(e.IsServerError());
      EXPECT_EQ(e.Message(), Utf8ToString(text));
    }
  }
}

TEST_F(NetPair, SkipRowDiscardsLargePacketsInChunks) {
  Bytes stream;
  std::uint8_t seq = 0;
  // MAX+5 arrives as packets MAX and 5 (sequence 0 and 1). The 3-byte row follows with sequence 2.
  for (std::size_t n : {MAX + 5, std::size_t{3}}) {
    Bytes p = Packets(Pattern(n, 9), seq);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  Serve(stream);
  Net.NewCommand();
  std::uint8_t first = 0;
  // SkipRow returns the length of the last physical packet, not the row total, and gives back the
  // row's first byte. Pattern(1, 9)[0] is 9.
  EXPECT_EQ(Net.SkipRow(first), 5);  // the last physical packet
  EXPECT_EQ(first, Pattern(1, 9)[0]);
  Net.ReceiveRow();
  EXPECT_EQ(Net.Length(), 3);
}

TEST_F(NetPair, LostConnection) {
  // The peer announces 10 bytes, sends 3 and closes in order: no socket text.
  Bytes stream;
  PutHeader(stream, 10, 0);
  stream.insert(stream.end(), {1, 2, 3});
  // The stream is small enough to write without the Serve thread.
  test::WriteAll(Peer, stream);
  ::shutdown(Peer, SHUT_WR);
  ExpectLostConnection(u"Lost connection to MySQL server during query");
}

TEST_F(NetPair, LostConnectionByResetCarriesTheSocketText) {
  // The reset gives the client errno 104. Peer is set to -1 so TearDown leaves the descriptor
  // alone.
  test::CloseWithReset(Peer);
  Peer = -1;
  ExpectLostConnection(u"Lost connection to MySQL server during query\r\n"
                       u"Error on data reading from the connection:\r\nConnection reset by peer.\r\n"
                       u"Socket Error Code: 104($68)");
}

TEST_F(NetPair, StalledServerEndsWithTheTimeoutText) {
  // The peer never sends, so the read ends on the receive timeout with errno 110.
  Net.vio()->SetReceiveTimeout(1);
  ExpectLostConnection(u"Lost connection to MySQL server during query\r\n"
                       u"Error on data reading from the connection:\r\nConnection timed out.\r\n"
                       u"Socket Error Code: 110($6E)");
}

TEST_F(NetPair, CompressedCommandsSmallGoRawLargeGoDeflated) {
  Net.SetCompress(true);
  StartCapture();
  // The 40-byte command stays below the size at which the client deflates, and the 1000-byte one
  // is above it. Both end with the compressed counter at 1, since each command sends one frame.
  for (std::size_t size : {40, 1000}) {
    Net.NewCommand();
    Net.WriteByte(3);
    Bytes arg(size - 1, 'a');
    Net.WriteBytes(arg);
    Net.Send();
    EXPECT_EQ(Net.ComprPacketNumber(), 1);
    EXPECT_EQ(Net.PacketNumber(), 1);  // the next expected number is the compressed one
  }
  Bytes s = FinishCapture();
  // 40 bytes: frame length 44, sequence 0, uncompressed length 0, the packet.
  ASSERT_GE(s.size(), 7u + 44u);
  // 44 is the 4-byte inner header plus the 40-byte payload.
  EXPECT_EQ(s[0] | s[1] << 8 | s[2] << 16, 44);
  EXPECT_EQ(s[3], 0);
  EXPECT_EQ(s[4] | s[5] << 8 | s[6] << 16, 0);
  EXPECT_EQ(s[7], 40);  // the inner packet header
  // 1000 bytes: deflated, uncompressed length 1004.
  std::size_t at = 7 + 44;
  std::size_t clen = s[at] | s[at + 1] << 8 | s[at + 2] << 16;
  EXPECT_EQ(s[at + 3], 0);
  // 1004 is the 1000-byte payload plus its inner header.
  ASSERT_EQ(static_cast<std::size_t>(s[at + 4] | s[at + 5] << 8 | s[at + 6] << 16), 1004u);
  ASSERT_EQ(s.size(), at + 7 + clen);
  // A run of 'a' must shrink, which proves the frame was really deflated rather than stored raw.
  EXPECT_LT(clen, 1004u);
  Bytes inflated(1004);
  uLongf n = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &n, s.data() + at + 7, clen), Z_OK);
  EXPECT_EQ(inflated[0] | inflated[1] << 8 | inflated[2] << 16, 1000);
  // Byte 4 is the command byte just past the inner header, and byte 1003 is the last argument
  // byte.
  EXPECT_EQ(inflated[4], 3);
  EXPECT_EQ(inflated[1003], 'a');
}

TEST_F(NetPair, CompressedFramesCarrySeveralPacketsOrPartOfOne) {
  Net.SetCompress(true);
  std::uint8_t seq = 0;
  // Frame 0 (deflated) holds three whole packets; a 100000-byte packet is then
  // split over frame 1 (raw) and frame 2 (deflated); a 16 MB packet follows.
  Bytes three;
  // The inner packets get sequence 0, 1, 2. The 100000-byte packet gets 3, and the MAX+1 packet
  // gets 4 and 5. Frames keep their own counter starting at 0.
  for (std::size_t n : {5, 0, 300}) {
    Bytes p = Packets(Pattern(n, 1), seq);
    three.insert(three.end(), p.begin(), p.end());
  }
  Bytes big = Packets(Pattern(100000, 2), seq);
  // The first 1000 bytes include the inner header, so the packet body crosses the frame border.
  Bytes head(big.begin(), big.begin() + 1000), tail(big.begin() + 1000, big.end());
  Bytes huge = Packets(Pattern(MAX + 1, 3), seq);
  Bytes stream = Frame(three, 0, true);
  for (const Bytes& f : {Frame(head, 1, false), Frame(tail, 2, true)}) stream.insert(stream.end(), f.begin(), f.end());
  // The 16 MB packet goes in frames of less than the maximum length.
  std::uint8_t frameSeq = 3;
  // MAX+1 bytes of payload plus two 4-byte headers make 16777224 bytes. That is five frames,
  // numbered 3 to 7, of at most 4000000 bytes each.
  for (std::size_t pos = 0; pos < huge.size(); pos += 4000000) {
    Bytes part(huge.begin() + pos, huge.begin() + std::min(pos + 4000000, huge.size()));
    Bytes f = Frame(part, frameSeq++, true);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  Serve(stream);
  Net.NewCommand();
  for (std::size_t n : {5, 0, 300, 100000}) {
    Net.ReceiveRow();
    ASSERT_EQ(static_cast<std::size_t>(Net.Length()), n);
    // Seed 2 was used for the 100000-byte packet, and seed 1 for the three small ones.
    Bytes want = Pattern(n, n == 100000 ? 2 : 1);
    EXPECT_TRUE(n == 0 || std::memcmp(Net.Row(), want.data(), n) == 0);
  }
  Net.ReceiveRow();
  ASSERT_EQ(static_cast<std::size_t>(Net.Length()), MAX + 1);
  EXPECT_EQ(std::memcmp(Net.Row(), Pattern(MAX + 1, 3).data(), MAX + 1), 0);
}

TEST_F(NetPair, CompressedFrameFailures) {
  struct Case {
    const char* Name;
    Bytes Stream;
    int Code;
    const char16_t* Message;
  };
  Bytes garbage = Frame(Pattern(20), 0, false);
  // Byte 4 is the low byte of the uncompressed length. A nonzero value makes the client inflate 20
  // bytes that were never deflated.
  garbage[4] = 100;  // claims 100 inflated bytes
  Bytes bomb = Frame(Pattern(4), 0, false);
  bomb[4] = bomb[5] = bomb[6] = 0xFF;  // 16 MB from 4 bytes: impossible for zlib
  Bytes shortInflate = Frame(Pattern(200), 0, true);
  // 0x012C is 300 bytes, but the body inflates to only 200.
  shortInflate[4] = 0x2C;  // announces 300 bytes, inflates to 200
  shortInflate[5] = 0x01;
  Case cases[] = {
      {"inflate fails", garbage, ER_NET_UNCOMPRESS_ERROR, u""},
      {"impossible ratio", bomb, ER_NET_UNCOMPRESS_ERROR, u""},
      {"size differs", shortInflate, ER_NET_UNCOMPRESS_ERROR, u""},
      {"frame out of order", Frame(Pattern(8), 1, false), ER_NET_PACKETS_OUT_OF_ORDER,
       u"ReceiveCompHeader: Net packets out of order: received[1], expected[0]"},
  };
  // Each case gets its own listener and connection, because a failed frame leaves the stream
  // unusable.
  for (const Case& c : cases) {
    LoopbackListener listener;
    TMySqlNet net;
    auto vio = std::make_unique<TCRVioTcp>(u"127.0.0.1", listener.Port);
    vio->Connect();
    net.SetVio(std::move(vio));
    int peer = listener.Accept();
    test::WriteAll(peer, c.Stream);
    // Compression is switched on after the connection is set up and before the command starts.
    net.SetCompress(true);
    net.NewCommand();
    try {
      net.ReceiveRow();
      ADD_FAILURE() << c.Name;
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), c.Code) << c.Name;
      EXPECT_EQ(e.Message(), c.Message) << c.Name;
    }
    ::close(peer);
  }
}

TEST_F(NetPair, CompressedReplyFollowsTheCompressedSequence) {
  Net.SetCompress(true);
  StartCapture();
  Net.NewCommand();
  Net.WriteByte(14);  // a one-byte command
  Net.Send();
  FinishCapture();
  std::uint8_t seq = 1;
  // The client sent frame 0, so both the reply frame and its inner packet must carry 1. The
  // payload is a 5-byte OK packet.
  Bytes reply = Packets(Bytes{0, 0, 0, 2, 0}, seq);
  Serve(Frame(reply, 1, false));
  Net.ReceiveRow();
  EXPECT_EQ(Net.Length(), 5);
}

TEST_F(NetPair, RingOfRows) {
  Bytes stream;
  std::uint8_t seq = 0;
  for (int i = 0; i < 4; ++i) {
    // Row i has i+1 bytes, each equal to i, so both length and content identify the row.
    Bytes p = Packets(Bytes(static_cast<std::size_t>(i + 1), static_cast<std::uint8_t>(i)), seq);
    stream.insert(stream.end(), p.begin(), p.end());
  }
  Serve(stream);
  Net.NewCommand();
  // The ring has 3 slots. Three rows fill slots 0 to 2, and a fourth wraps to slot 0.
  Net.SetRowCount(3);
  for (int i = 0; i < 3; ++i) Net.ReceiveRow();
  for (int i = 0; i < 3; ++i) {
    auto row = Net.Rows(i);
    ASSERT_EQ(row.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(row[0], i);
  }
  try {
    // Slot 3 lies outside a 3-slot ring.
    Net.Rows(3);
    FAIL();
  } catch (const EArgumentException& e) {
    EXPECT_EQ(e.Message(), u"Invalid record number");
  }
  Net.SetEof();
  // After SetEof even a filled slot is refused.
  EXPECT_THROW(Net.Rows(2), EArgumentException);
  // The fourth row, 1 byte of value 3, lands in slot 0. The received count restarts at 1, so slot
  // 1 is refused.
  Net.ReceiveRow();  // wraps to slot 0 and restarts the count
  EXPECT_EQ(Net.RowNo(), 0);
  EXPECT_EQ(Net.ReceivedRowCount(), 1);
  EXPECT_EQ(Net.Rows(0)[0], 3);
  EXPECT_THROW(Net.Rows(1), EArgumentException);
  EXPECT_THROW(Net.SetRowCount(0), EArgumentException);
  // A huge ring (a column count announced by the server) costs nothing until
  // rows arrive.
  Net.SetRowCount(1 << 30);
  EXPECT_EQ(Net.RowCount(), 1 << 30);
}

// ---- Field readers and writers on the current slot (no traffic) ----

// The bytes a command's writers leave behind the 4-byte header.
TEST(MySqlNetWriters, LittleEndianLengthCodedAndStrings) {
  TMySqlNet net;
  net.NewCommand();
  net.WriteInt16(0x0102);
  net.WriteInt24(0x030405);
  net.WriteInt32(0xF6F7F8F9);
  // -2 is written as eight bytes of its two's complement: FE followed by seven FF.
  net.WriteInt64(-2);
  net.WriteBool(true);
  // The text is written in the 8-bit code page, so é is the single byte 0xE9, followed by a
  // terminating zero. The string_view form also gets a zero.
  net.WriteString(S("café"));
  net.Fill(0, 3);
  net.WriteString(std::string_view("raw"));
  // 65536 does not fit the 2-byte form, so it becomes 253 followed by 3 little-endian bytes: 0, 0,
  // 1.
  net.WriteFieldLength(65536);
  net.WriteBytes(Bytes{'t', 'a', 'i', 'l'});
  const Bytes want = {0x02, 0x01, 0x05, 0x04, 0x03, 0xF9, 0xF8, 0xF7, 0xF6, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                      0xFF, 0xFF, 1, 'c', 'a', 'f', 0xE9, 0,  // the 8-bit code page
                      0, 0, 0, 'r', 'a', 'w', 0, 253, 0, 0, 1, 't', 'a', 'i', 'l'};
  // Length counts the 4 header bytes reserved ahead of the payload.
  ASSERT_EQ(static_cast<std::size_t>(net.Length()), 4 + want.size());
  EXPECT_EQ(Bytes(net.Row() + 4, net.Row() + net.Length()), want);
}

TEST(MySqlErrors, MessagesAndTable) {
  EXPECT_EQ(EMySqlException(CR_SERVER_LOST).Message(), u"Lost connection to MySQL server during query");
  // An empty extra text leaves the standard message unchanged. A non-empty one is appended after
  // CRLF.
  EXPECT_EQ(EMySqlException(CR_SERVER_LOST, u"").Message(), u"Lost connection to MySQL server during query");
  EXPECT_EQ(EMySqlException(CR_SERVER_LOST, u"socket text").Message(),
            u"Lost connection to MySQL server during query\r\nsocket text");
  EXPECT_EQ(EMySqlException(CR_CONN_HOST_ERROR, {u"db", 10061}, u"").Message(),
            u"Can't connect to MySQL server on 'db' (10061)");
  // A non-empty text replaces the formatted message entirely.
  EXPECT_EQ(EMySqlException(CR_CONN_HOST_ERROR, {u"db", 10061}, u"refused").Message(), u"refused");
  EXPECT_EQ(EMySqlException(CR_VERSION_ERROR, {9, 10}, u"").Message(),
            u"Protocol mismatch. Server Version = 9 Client Version = 10");
  EXPECT_EQ(GetError(CR_COMMANDS_OUT_OF_SYNC), u"Commands out of sync;  You can't run this command now");
  EXPECT_EQ(GetError(CR_INVALID_CONN_HANDLE), u"Invalid connection handle");
  // Codes outside the client table give an empty text.
  EXPECT_EQ(GetError(1999), u"");
  EXPECT_EQ(GetError(2048), u"");
  EMySqlException server(1064, u"You have an error", true);
  EXPECT_TRUE(server.IsServerError());
  EXPECT_EQ(server.Message(), u"You have an error");
  EXPECT_FALSE(EMySqlException(CR_SERVER_LOST).IsServerError());
  EXPECT_EQ(server.ClassName(), u"EMySqlException");
}

}  // namespace
}  // namespace vl
