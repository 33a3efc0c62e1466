// The TLS stream against a TLS peer on the loopback interface: the server
// checks and the options that relax them, unusable files and cipher lists,
// the handshake under the receive time-out, data the library holds
// decrypted, a peer that disappears, and a close from another thread.
#include "transport/CRVioTcpSSL.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "transport/LoopbackPeer.h"
#include "transport/TlsPeer.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LoopbackListener;
using test::TestCertificates;
using test::TlsServerEnd;

constexpr char kHello[] = "hello";

// Fixture for the TLS tests. SetUpTestSuite builds one set of test certificates that every test in
// the suite shares, and TearDownTestSuite removes them after the last test.
class CRVioTcpSSLTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FCerts = TestCertificates::Make(); }
  static void TearDownTestSuite() { FCerts.Remove(); }

  // A stream to the listener with the given authority file and cipher list.
  static std::unique_ptr<TCRVioTcpSSL> Client(const LoopbackListener& l, const std::string& ca,
                                              const String& host = u"127.0.0.1", const std::string& cert = "",
                                              const std::string& key = "", const String& cipher = u"") {
    // The constructor takes the key before the certificate and the authority file, then an empty
    // string, then the cipher list. An empty certificate or key name means the client presents
    // none.
    auto vio = std::make_unique<TCRVioTcpSSL>(host, l.Port, S(key), S(cert), S(ca), u"", cipher);
    // Ten seconds bounds each blocking read and also the handshake (see the time-out test). A
    // stuck peer therefore fails a test instead of hanging it.
    vio->SetReceiveTimeout(10);
    return vio;
  }

  // Inline static, so there is one instance for the whole suite. It stays empty until
  // SetUpTestSuite fills it.
  static inline TestCertificates FCerts;
};

// A peer thread: accepts one client, runs the TLS server end with the given
// certificate (all share the server key), and then Body when the handshake
// succeeded.
class Peer {
 public:
  // The thread keeps the listener by reference, so the listener must be declared before the Peer.
  // Then the Peer's join runs before the listener is destroyed. Certificate, key and body are
  // copied into the thread.
  Peer(const LoopbackListener& l, const std::string& cert, const std::string& key,
       std::function<void(TlsServerEnd&, int)> body = {})
      : FThread([&l, cert, key, body] {
          const int fd = l.Accept();
          TlsServerEnd end(cert, key);
          // A failed handshake skips the body, and the descriptor is still closed.
          if (end.Accept(fd) && body) body(end, fd);
          ::close(fd);
        }) {}
  // Joining here means the peer's work, including its body, has finished before the enclosing
  // scope goes on to destroy the listener.
  ~Peer() { FThread.join(); }

 private:
  std::thread FThread;
};

// Echoes five bytes.
void Echo(TlsServerEnd& end, int) {
  // Five bytes, the length of kHello.
  char buffer[5];
  // If the five bytes never arrive (for example, the client closes), nothing is written back.
  if (end.ReadAll(buffer, 5)) end.Write(buffer, 5);
}

// Each case serves one certificate and trusts one authority file, connecting by address or by
// name. The case expects either a working echo or a refusal whose verification text is given.
TEST_F(CRVioTcpSSLTest, ServerChecksAndTheOptionsThatRelaxThem) {
  struct Case {
    const char* Name;
    std::string Served, Ca;
    String Host;
    TSSLOptions Options;
    // Otherwise, the text that must follow "Server certificate verification failed: " in the
    // error.
    const char16_t* Refusal;  // null: the exchange works
  };
  // Builds options from the three relaxing flags and an optional DNS name the certificate is
  // expected to carry.
  auto options = [](bool trust, bool validity, bool constraints, String identity = u"") {
    TSSLOptions o;
    o.FTrustServerCertificate = trust;
    o.FIgnoreServerCertificateValidity = validity;
    o.FIgnoreServerCertificateConstraints = constraints;
    o.FIdentityDNSName = identity;
    return o;
  };
  const Case cases[] = {
      {"own authority", FCerts.ServerCert, FCerts.Ca, u"127.0.0.1", {}, nullptr},
      {"host name", FCerts.ServerCert, FCerts.Ca, u"localhost", {}, nullptr},
      {"foreign authority", FCerts.ServerCert, FCerts.ForeignCa, u"127.0.0.1", {},
       u"unable to get local issuer certificate"},
      {"system authorities", FCerts.ServerCert, "", u"127.0.0.1", {}, u"unable to get local issuer certificate"},
      {"trusted anyway", FCerts.ServerCert, FCerts.ForeignCa, u"127.0.0.1", options(true, false, false), nullptr},
      {"expired", FCerts.ExpiredCert, FCerts.Ca, u"127.0.0.1", {}, u"certificate has expired"},
      {"expired, validity ignored", FCerts.ExpiredCert, FCerts.Ca, u"127.0.0.1", options(false, true, false),
       nullptr},
      {"other address", FCerts.OtherNameCert, FCerts.Ca, u"127.0.0.1", {}, u"IP address mismatch"},
      {"other name", FCerts.OtherNameCert, FCerts.Ca, u"localhost", {}, u"hostname mismatch"},
      {"other name, constraints ignored", FCerts.OtherNameCert, FCerts.Ca, u"localhost", options(false, false, true),
       nullptr},
      {"other name expected", FCerts.OtherNameCert, FCerts.Ca, u"127.0.0.1",
       options(false, false, false, u"other.example"), nullptr},
  };
  // Every case gets its own listener and peer. Scope exit destroys vio, then the peer (joining its
  // thread), then the listener.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LoopbackListener l;
    Peer peer(l, c.Served, FCerts.ServerKey, Echo);
    auto vio = Client(l, c.Ca, c.Host);
    // Checks must be set before SetisSecure, because the handshake runs there.
    vio->SetServerChecks(c.Options);
    vio->Connect();
    try {
      // Runs the handshake and throws ESSLError when the server is refused.
      vio->SetisSecure(true);
      // Reaching this line means the handshake was accepted, which is wrong for a case with a
      // refusal.
      EXPECT_EQ(c.Refusal, nullptr) << "accepted";
      EXPECT_TRUE(vio->IsSecure());
      // A full echo proves data crosses the encrypted channel in both directions.
      EXPECT_EQ(vio->Write(reinterpret_cast<const std::uint8_t*>(kHello), 0, 5), 5);
      std::uint8_t back[5] = {};
      EXPECT_EQ(vio->Read(back, 0, 5), 5);
      EXPECT_EQ(std::string(back, back + 5), kHello);
    } catch (const ESSLError& e) {
      // ASSERT stops the whole test when a case meant to succeed is refused.
      ASSERT_NE(c.Refusal, nullptr) << e.what();
      // rfind at position 0 returning 0 is a prefix test: the message must start with the
      // handshake call's result.
      EXPECT_EQ(e.Message().rfind(u"SSL_do_handshake = ", 0), 0u) << e.what();
      EXPECT_NE(e.Message().find(u"\r\nServer certificate verification failed: " + String(c.Refusal)), String::npos)
          << e.what();
      // A refused handshake must leave the stream not secure.
      EXPECT_FALSE(vio->IsSecure());
    }
    // Closing before the peer's destructor lets its Echo read end.
    vio->Close();
  }
}

// Each case breaks one input: a missing authority file, certificate or key, a key that does not
// match the certificate (the authority's key with the server certificate), or a cipher list with
// no usable cipher.
TEST_F(CRVioTcpSSLTest, UnusableFilesAndCipherListsAreNamed) {
  const std::string missing = FCerts.Dir.string() + "/missing.pem";
  const struct {
    std::string Ca, Cert, Key;
    String Cipher;
    String Message;
  } cases[] = {
      {missing, "", "", u"", u"Unable to read the certificate authorities from '" + S(missing) + u"'"},
      {FCerts.Ca, missing, "", u"", u"Unable to use the client certificate file '" + S(missing) + u"'"},
      {FCerts.Ca, FCerts.ServerCert, missing, u"", u"Unable to use the private key file '" + S(missing) + u"'"},
      {FCerts.Ca, FCerts.ServerCert, FCerts.Dir.string() + "/ca.key", u"",
       u"Unable to use the private key file '" + S(FCerts.Dir.string() + "/ca.key") + u"'\r\n" +
           u"error:05800074:x509 certificate routines::key values mismatch"},
      {FCerts.Ca, "", "", u" NOPE ", u"No usable cipher in the list 'NOPE'"},
      {FCerts.Ca, "", "", u"TLS_NOPE", u"No usable cipher in the list 'TLS_NOPE'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(StringToUtf8(c.Message));
    LoopbackListener l;
    // No body, because the client is expected to fail before a handshake completes.
    Peer peer(l, FCerts.ServerCert, FCerts.ServerKey);
    // " NOPE " is expected back as 'NOPE', so the list is trimmed before it is named in the
    // message.
    auto vio = Client(l, c.Ca, u"127.0.0.1", c.Cert, c.Key, c.Cipher);
    vio->Connect();
    try {
      vio->SetisSecure(true);
      // ADD_FAILURE, unlike FAIL, lets Close and the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const ESSLError& e) {
      // Only the prefix is compared, so library detail appended after the expected text does not
      // matter.
      EXPECT_EQ(e.Message().substr(0, c.Message.size()), c.Message);
    }
    vio->Close();
  }
}

// The certificate file holds both the certificate and the key. With an empty key name, the key
// must be read from the certificate file.
TEST_F(CRVioTcpSSLTest, KeyDefaultsToTheCertificateFile) {
  const std::string combined = FCerts.Dir.string() + "/combined.pem";
  {
    // The inner scope closes the stream, so the file is complete before the client loads it.
    std::ofstream out(combined);
    // Streaming each rdbuf copies the whole file: certificate first, then key.
    out << std::ifstream(FCerts.ServerCert).rdbuf() << std::ifstream(FCerts.ServerKey).rdbuf();
  }
  LoopbackListener l;
  Peer peer(l, FCerts.ServerCert, FCerts.ServerKey, Echo);
  auto vio = Client(l, FCerts.Ca, u"127.0.0.1", combined, "");
  vio->Connect();
  vio->SetisSecure(true);  // an empty key name would not load
  EXPECT_TRUE(vio->IsSecure());
  vio->Close();
}

// Each case gives a cipher list, the suite expected back (null means it is not checked) and the
// protocol version. An empty list leaves the defaults, which are expected to negotiate TLSv1.3.
TEST_F(CRVioTcpSSLTest, ChosenCipherIsNegotiated) {
  const struct {
    const char16_t* List;
    const char16_t* Cipher;
    const char16_t* Version;
  } cases[] = {
      {u"ECDHE-RSA-AES128-GCM-SHA256", u"ECDHE-RSA-AES128-GCM-SHA256", u"TLSv1.2"},
      {u"TLS_CHACHA20_POLY1305_SHA256", u"TLS_CHACHA20_POLY1305_SHA256", u"TLSv1.3"},
      {u"", nullptr, u"TLSv1.3"},
  };
  for (const auto& c : cases) {
    LoopbackListener l;
    Peer peer(l, FCerts.ServerCert, FCerts.ServerKey, Echo);
    auto vio = Client(l, FCerts.Ca, u"127.0.0.1", "", "", c.List);
    vio->Connect();
    vio->SetisSecure(true);
    // The default list may pick any suite, so only the version is checked for it.
    if (c.Cipher) {
      EXPECT_EQ(vio->CipherName(), c.Cipher);
    }
    EXPECT_EQ(vio->ProtocolVersion(), c.Version);
    vio->Close();
  }
}

// The peer accepts and then stays silent for 2.5 s. The handshake must fail through the 1 s
// receive time-out, not through the peer's close.
TEST_F(CRVioTcpSSLTest, HandshakeIsBoundedByTheReceiveTimeout) {
  LoopbackListener l;
  std::thread silent([&] {
    const int fd = l.Accept();
    std::this_thread::sleep_for(2500ms);
    ::close(fd);
  });
  auto vio = Client(l, FCerts.Ca);
  // Overrides the fixture's 10 s, so the handshake should end after about one second.
  vio->SetReceiveTimeout(1);
  vio->Connect();
  const auto start = Clock::now();
  try {
    vio->SetisSecure(true);
    ADD_FAILURE() << "handshake with a silent peer";
  } catch (const ESSLError& e) {
    EXPECT_NE(e.Message().find(u"Connection timed out"), String::npos) << e.what();
  }
  // Under 2 s and so before the peer's close at 2.5 s. A handshake ended only by that close would
  // miss this bound.
  EXPECT_LT(Clock::now() - start, 2000ms);
  // Joined only after the peer's sleep has run out.
  silent.join();
}

// The peer accepts and closes at once. The expected message lists the handshake result, the
// library's error code and the r2 value, then a plain explanation.
TEST_F(CRVioTcpSSLTest, PeerThatClosesDuringTheHandshakeIsReportedWithTheLibrarysResults) {
  LoopbackListener l;
  std::thread closing([&] { ::close(l.Accept()); });
  auto vio = Client(l, FCerts.Ca);
  vio->Connect();
  // Joining before the handshake guarantees the peer is already gone when it starts.
  closing.join();
  try {
    vio->SetisSecure(true);
    ADD_FAILURE() << "handshake with a closed peer";
  } catch (const ESSLError& e) {
    // Compared in full, so the order of the lines and their separators are checked too.
    EXPECT_EQ(e.Message(),
              u"SSL_do_handshake = -1\r\nSSL_get_error(..., r2) = 5\r\nr2 = -1\r\n"
              u"The server closed the connection during the handshake");
  }
}

// The peer writes 100 bytes in one write, then waits for a single byte from the client.
TEST_F(CRVioTcpSSLTest, DataTheLibraryHoldsDecryptedCountsAsWaiting) {
  LoopbackListener l;
  Peer peer(l, FCerts.ServerCert, FCerts.ServerKey, [](TlsServerEnd& end, int) {
    std::string record(100, 'r');
    end.Write(record.data(), record.size());
    char done;
    end.ReadAll(&done, 1);
  });
  auto vio = Client(l, FCerts.Ca);
  vio->Connect();
  vio->SetisSecure(true);
  std::uint8_t buffer[100];
  // Reading 10 leaves the other 90 bytes of the record decrypted inside the library.
  EXPECT_EQ(vio->ReadNoWait(buffer, 0, 10), 10);
  EXPECT_TRUE(vio->WaitForData(0));  // 90 bytes wait inside the library, none on the socket
  // At least 90, since the count may include more than the bytes held by the library.
  EXPECT_GE(vio->GetAvailable(), 90);
  EXPECT_EQ(vio->ReadNoWait(buffer, 10, 90), 90);
  // Once the 90 bytes are drained, nothing waits in the library or on the socket.
  EXPECT_FALSE(vio->WaitForData(0));
  // This byte ends the peer's one-byte read, so its thread can finish and be joined.
  EXPECT_EQ(vio->Write(reinterpret_cast<const std::uint8_t*>("x"), 0, 1), 1);
}

// Here vio is created before the peer, so at scope exit the peer is joined before the stream is
// destroyed.
TEST_F(CRVioTcpSSLTest, PeerThatDisappearsEndsReadsAndWritesWithoutASignal) {
  LoopbackListener l;
  auto vio = Client(l, FCerts.Ca);
  Peer peer(l, FCerts.ServerCert, FCerts.ServerKey, [](TlsServerEnd&, int fd) {
    // Lingering on with a zero time-out makes the peer's close reset the connection instead of
    // ending it normally.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  });
  vio->Connect();
  vio->SetisSecure(true);
  // Gives the peer time to close and the reset time to reach the client.
  std::this_thread::sleep_for(200ms);
  std::vector<std::uint8_t> block(1 << 20, 7);
  int written = 0;
  // Retries up to four times while a write falls short, so written holds only the last attempt's
  // count. A write that sends the whole 1 MiB ends the loop and fails the check below.
  for (int i = 0; i < 4 && written < int(block.size()); ++i) written = vio->Write(block.data(), 0, int(block.size()));
  EXPECT_LT(written, int(block.size()));  // and the process is still here: no SIGPIPE
  EXPECT_FALSE(vio->LastError().empty());
  std::uint8_t byte;
  // After the reset, a read returns 0 bytes instead of blocking or throwing.
  EXPECT_EQ(vio->Read(&byte, 0, 1), 0);
}

// The peer waits for a byte that never comes, so the client's read has nothing to return until
// another thread closes the stream 200 ms in.
TEST_F(CRVioTcpSSLTest, CloseFromAnotherThreadEndsABlockedRead) {
  LoopbackListener l;
  Peer peer(l, FCerts.ServerCert, FCerts.ServerKey, [](TlsServerEnd& end, int) {
    char byte;
    end.ReadAll(&byte, 1);  // until the client goes away
  });
  auto vio = Client(l, FCerts.Ca);
  vio->Connect();
  vio->SetisSecure(true);
  std::thread closer([&] {
    std::this_thread::sleep_for(200ms);
    vio->Close();
  });
  const auto start = Clock::now();
  std::uint8_t buffer[16];
  // The fixture's 10 s receive time-out cannot end this read within the 5 s bound, so only the
  // close can.
  EXPECT_EQ(vio->Read(buffer, 0, 16), 0);
  EXPECT_LT(Clock::now() - start, 5s);
  closer.join();
  // The close also drops the secure state and the connection.
  EXPECT_FALSE(vio->IsSecure());
  EXPECT_FALSE(vio->GetConnected());
}

}  // namespace
}  // namespace vl
