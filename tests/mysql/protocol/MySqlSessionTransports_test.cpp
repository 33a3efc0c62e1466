// The session over TLS and over the socket file against the MariaDB test
// server: server checks, client certificates and ciphers, large values with
// compression, a connection killed or closed while a reply is awaited, and
// the socket file's default path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "mysql/protocol/MySqlVioPipeRud.h"
#include "mysql/protocol/SessionHelpers.h"
#include "transport/CRVioTcpSSL.h"
#include "transport/TlsPeer.h"

namespace vl {
namespace {

using namespace std::chrono_literals;
using test::Env;
using test::Query;
using test::Scalar;

// The options a TLS session points to live as long as the session.
struct TlsSession {
  // Declared before Session so it is destroyed after it, because the session holds a pointer to
  // these options.
  TSSLOptions Options;
  TMySqlSession Session;
};

// Directory of the CA file, where the server's own key file also lies.
std::string TlsDir() { return std::filesystem::path(Env("VL_MYSQL_SSL_CA")).parent_path().string(); }

// Builds options and session together on the heap, so the pointer given to SetSSLOptions stays
// valid after the unique_ptr is returned; Connect throws EMySqlException on any TLS or login
// failure.
std::unique_ptr<TlsSession> OpenTls(const TSSLOptions& options, const std::string& userVar = "VL_MYSQL_USER",
                                    const std::string& passwordVar = "VL_MYSQL_PASSWORD",
                                    const std::string& host = Env("VL_MYSQL_HOST"), std::uint32_t flags = 0) {
  auto t = std::make_unique<TlsSession>();
  t->Options = options;
  t->Session.protocolType = MYSQL_PROTOCOL_SSL;
  // Set before Connect, which makes the TLS handshake with these options.
  t->Session.SetSSLOptions(&t->Options);
  t->Session.Connect(S(host), S(Env(userVar.c_str())), S(Env(passwordVar.c_str())), u"test",
                     std::stoi(Env("VL_MYSQL_PORT")), u"", flags);
  return t;
}

TSSLOptions WithCa() {
  TSSLOptions o;
  o.FCA = S(Env("VL_MYSQL_SSL_CA"));
  return o;
}

// Value of one session status variable, or an empty string when the server returns no row or a
// NULL value.
std::string Status(TMySqlSession& session, const std::string& name) {
  const test::Rows rows = Query(session, "SHOW SESSION STATUS LIKE '" + name + "'");
  return rows.size() == 1 && rows[0][1] ? *rows[0][1] : "";
}

class SessionTransports : public ::testing::Test {
 protected:
  // Certificates are made once per suite and only when a test server is configured;
  // TearDownTestSuite removes them only if they were made.
  static void SetUpTestSuite() {
    if (!Env("VL_MYSQL_PORT").empty()) FCerts = test::TestCertificates::Make();
  }
  static void TearDownTestSuite() {
    if (!FCerts.Dir.empty()) FCerts.Remove();
  }
  void SetUp() override { VL_REQUIRE_TEST_SERVER(); }

  // Shared by every test of the suite, including the foreign CA used in the verification cases.
  static inline test::TestCertificates FCerts;
};

TEST_F(SessionTransports, TlsLoginsServerChecksCertificatesAndCiphers) {
  struct Case {
    const char* Name;
    TSSLOptions Options;
    const char* User = "VL_MYSQL_USER";
    const char* Password = "VL_MYSQL_PASSWORD";
    std::string Host = Env("VL_MYSQL_HOST");
    int Error = 0;                   // 0: logs in
    const char16_t* Message = u"";   // part of the error's text
    const char* Cipher = nullptr;    // expected Ssl_cipher
  };
  // Starts from the test CA and applies one change, so each case differs from the working setup in
  // only the options it names.
  auto ca = [](auto change) {
    TSSLOptions o = WithCa();
    change(o);
    return o;
  };
  const std::string tls = TlsDir();
  // Expected outcomes: error 2026 for client-side TLS failures, 1045 when the server refuses a
  // REQUIRE X509 account without a client certificate, and for the cipher cases the cipher the
  // server reports in Ssl_cipher.
  const Case cases[] = {
      {"own authority", WithCa()},
      {"by name", WithCa(), "VL_MYSQL_USER", "VL_MYSQL_PASSWORD", "localhost"},
      {"REQUIRE SSL user", WithCa(), "VL_MYSQL_SSL_USER", "VL_MYSQL_SSL_PASSWORD"},
      {"foreign authority", ca([&](TSSLOptions& o) { o.FCA = S(FCerts.ForeignCa); }), "VL_MYSQL_USER",
       "VL_MYSQL_PASSWORD", Env("VL_MYSQL_HOST"), 2026, u"Server certificate verification failed: self-signed certificate in certificate chain"},
      {"foreign authority, trusted",
       ca([&](TSSLOptions& o) {
         o.FCA = S(FCerts.ForeignCa);
         o.FTrustServerCertificate = true;
       })},
      {"no authority", TSSLOptions{}, "VL_MYSQL_USER", "VL_MYSQL_PASSWORD", Env("VL_MYSQL_HOST"), 2026,
       u"Server certificate verification failed: self-signed certificate in certificate chain"},
      {"other name", ca([](TSSLOptions& o) { o.FIdentityDNSName = u"wrong.example"; }), "VL_MYSQL_USER",
       "VL_MYSQL_PASSWORD", Env("VL_MYSQL_HOST"), 2026, u"hostname mismatch"},
      {"other name, constraints ignored", ca([](TSSLOptions& o) {
         o.FIdentityDNSName = u"wrong.example";
         o.FIgnoreServerCertificateConstraints = true;
       })},
      {"REQUIRE X509 with a certificate", ca([](TSSLOptions& o) {
         o.FCert = S(Env("VL_MYSQL_SSL_CERT"));
         o.FKey = S(Env("VL_MYSQL_SSL_KEY"));
       }),
       "VL_MYSQL_X509_USER", "VL_MYSQL_X509_PASSWORD"},
      {"REQUIRE X509 without one", WithCa(), "VL_MYSQL_X509_USER", "VL_MYSQL_X509_PASSWORD",
       Env("VL_MYSQL_HOST"), 1045, u"Access denied"},
      {"mismatched key", ca([&](TSSLOptions& o) {
         o.FCert = S(Env("VL_MYSQL_SSL_CERT"));
         o.FKey = S(tls + "/server-key.pem");
       }),
       "VL_MYSQL_X509_USER", "VL_MYSQL_X509_PASSWORD", Env("VL_MYSQL_HOST"), 2026,
       u"Unable to use the private key file"},
      {"TLS 1.2 cipher", ca([](TSSLOptions& o) { o.FCipher = u"ECDHE-RSA-AES256-GCM-SHA384"; }), "VL_MYSQL_USER",
       "VL_MYSQL_PASSWORD", Env("VL_MYSQL_HOST"), 0, u"", "ECDHE-RSA-AES256-GCM-SHA384"},
      {"TLS 1.3 cipher", ca([](TSSLOptions& o) { o.FCipher = u"TLS_AES_128_GCM_SHA256"; }), "VL_MYSQL_USER",
       "VL_MYSQL_PASSWORD", Env("VL_MYSQL_HOST"), 0, u"", "TLS_AES_128_GCM_SHA256"},
      {"unknown cipher", ca([](TSSLOptions& o) { o.FCipher = u"NOPE"; }), "VL_MYSQL_USER", "VL_MYSQL_PASSWORD",
       Env("VL_MYSQL_HOST"), 2026, u"SSL connection error\r\nNo usable cipher in the list 'NOPE'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      auto t = OpenTls(c.Options, c.User, c.Password, c.Host);
      // An expected failure that logs in stops the test here.
      ASSERT_EQ(c.Error, 0) << "logged in";
      EXPECT_EQ(Scalar(t->Session, "SELECT CURRENT_USER()"), Env(c.User) + "@%");
      const std::string version = Status(t->Session, "Ssl_version");
      EXPECT_TRUE(version == "TLSv1.3" || version == "TLSv1.2") << version;
      if (c.Cipher) {
        EXPECT_EQ(Status(t->Session, "Ssl_cipher"), c.Cipher);
      }
      // The host text is the host as given, followed by ' via SSL'.
      EXPECT_EQ(t->Session.hostInfo, S(c.Host) + u" via SSL");
    } catch (const EMySqlException& e) {
      // A case meant to succeed that throws fails here, since its Error is 0.
      EXPECT_EQ(e.ErrorCode(), c.Error) << e.what();
      EXPECT_NE(e.Message().find(c.Message), String::npos) << e.what();
    }
  }
}

TEST_F(SessionTransports, LargeValuesOverTlsWithCompression) {
  auto t = OpenTls(WithCa(), "VL_MYSQL_USER", "VL_MYSQL_PASSWORD", Env("VL_MYSQL_HOST"), CLIENT_COMPRESS);
  EXPECT_EQ(Status(t->Session, "Compression"), "ON");
  test::ExpectBigValueRoundTrip(t->Session, "big_tls");
}

// A second session kills the first while it waits on SLEEP(20); the 300 ms pause lets the query
// reach the server before the kill.
TEST_F(SessionTransports, KilledTlsConnectionIsLostWithoutSigpipe) {
  auto t = OpenTls(WithCa());
  auto killer = OpenTls(WithCa());
  t->Session.SendQuery("SELECT SLEEP(20)");
  std::this_thread::sleep_for(300ms);
  test::RunAll(killer->Session, "KILL CONNECTION " + std::to_string(t->Session.threadId));
  try {
    t->Session.ReadQueryResult();
    ADD_FAILURE() << "the killed query answered";
  } catch (const EMySqlException& e) {
    // The server may say why before it closes.
    EXPECT_TRUE(e.ErrorCode() == CR_SERVER_LOST || e.ErrorCode() == 1927) << e.what();
  }
  // Reset by hand after the failed read, so the pings below are not refused by the 2014
  // out-of-sync check and instead meet the lost connection.
  t->Session.status = msReady;
  // Commands on the lost connection: no SIGPIPE, and each reports that the
  // server has gone away, as the standard client does after a lost connection.
  for (int i = 0; i < 3; ++i) {
    try {
      t->Session.Ping();
      ADD_FAILURE() << "ping on a killed connection";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_SERVER_GONE_ERROR) << e.what();
    }
  }
}

// A second thread closes the transport while the main thread blocks reading the reply to
// SLEEP(10); the read must end with CR_SERVER_LOST within 5 seconds rather than waiting out the
// query.
TEST_F(SessionTransports, CloseFromAnotherThreadEndsATlsRead) {
  auto t = OpenTls(WithCa());
  t->Session.SendQuery("SELECT SLEEP(10)");
  std::thread closer([&] {
    std::this_thread::sleep_for(300ms);
    t->Session.net->vio()->Close();
  });
  const auto start = std::chrono::steady_clock::now();
  try {
    t->Session.ReadQueryResult();
    ADD_FAILURE() << "read after close";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_SERVER_LOST) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Joined before t goes out of scope: the thread uses t by reference, and destroying a joinable
  // std::thread ends the program.
  closer.join();
}

TEST_F(SessionTransports, SocketFile) {
  TMySqlSession session;
  session.protocolType = MYSQL_PROTOCOL_PIPE;
  // Port 0 and an explicit socket path; CLIENT_COMPRESS checks compression on this transport too.
  session.Connect(u"localhost", S(Env("VL_MYSQL_USER")), S(Env("VL_MYSQL_PASSWORD")), u"test", 0,
                  S(Env("VL_MYSQL_SOCKET")), CLIENT_COMPRESS);
  EXPECT_EQ(Status(session, "Compression"), "ON");
  test::ExpectBigValueRoundTrip(session, "big_sock");

  struct stat st;
  // The default-path check runs only where no file exists at MYSQL_UNIX_ADDR, since a server there
  // would accept or refuse the login instead.
  if (::stat(StringToUtf8(MYSQL_UNIX_ADDR).c_str(), &st) == 0) return;  // a system server answers there
  TMySqlSession byDefault;
  byDefault.protocolType = MYSQL_PROTOCOL_PIPE;
  try {
    // Empty host and socket path make the client fall back to MYSQL_UNIX_ADDR, which then appears
    // twice in the error text.
    byDefault.Connect(u"", u"u", u"p", u"", 0, u"", 0);
    ADD_FAILURE() << "connected";
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_NAMEDPIPEOPEN_ERROR);
    EXPECT_EQ(e.Message(), u"Can't open named pipe to host: .  pipe: " + String(MYSQL_UNIX_ADDR) + u" (" +
                               String(MYSQL_UNIX_ADDR) + u")\r\nNo such file or directory");
  }
}

}  // namespace
}  // namespace vl
