// Plugin logins against the scripted fake server: caching_sha2_password (fast
// path, full authentication over the socket file or TLS, with a fetched or a
// file key, refusal over plain TCP), sha256_password, switch requests,
// unknown plugins and mysql_clear_password. Expected bytes are computed here with
// libcrypto and an RSA key made by openssl for the fixture.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "mysql/protocol/FakeMySqlServer.h"
#include "mysql/protocol/MySqlAuthRud.h"
#include "mysql/protocol/SessionHelpers.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::Bytes8;
using test::FakeMySqlServer;
using test::FakeScramble;
using test::Greeting;
using test::GreetingOptions;
using test::OkPacket;
using test::Packet;

// These are the capability flags the session is expected to send in every login of this file, with
// plugin authentication added.
constexpr std::uint32_t kFlags = 0x3A28D | CLIENT_PLUGIN_AUTH;

Packet Concat(std::initializer_list<Packet> parts) {
  Packet out;
  for (const Packet& p : parts) test::Append(out, p);
  return out;
}

// This is the fixed head of a 4.1 login: 4 bytes of flags, 4 bytes of maximum packet size, 1
// charset byte and 23 zero bytes, 32 bytes in all. Sent alone, it is the SSL request.
Packet Fixed41(std::uint32_t flags) {
  Packet p;
  test::AppendLE(p, flags, 4);
  test::AppendLE(p, 0x40000000, 4);
  p.push_back(8);
  p.insert(p.end(), 23, 0);
  return p;
}

Packet Sha256Of(const Packet& data) {
  Packet digest(32);
  SHA256(data.data(), data.size(), digest.data());
  return digest;
}

// SHA256(pw) XOR SHA256(SHA256(SHA256(pw)) + nonce).
Packet ExpectedSha256Scramble(std::string_view password, const Packet& nonce) {
  const Packet stage1 = Sha256Of(Bytes8(password));
  // The nonce is appended after the double hash, so swapping their order would change every byte
  // of the key.
  const Packet key = Sha256Of(Concat({Sha256Of(stage1), nonce}));
  Packet out(32);
  for (int i = 0; i < 32; ++i) out[i] = stage1[i] ^ key[i];
  return out;
}

GreetingOptions PluginGreeting(const std::string& plugin) {
  GreetingOptions g;
  // The greeting stores the extended capabilities as the upper 16 bits, hence the shift by 16.
  g.ExtCapabilities = CLIENT_PLUGIN_AUTH >> 16;
  g.Plugin = plugin;
  return g;
}

// A switch request is the 254 marker, the NUL-terminated plugin name, and then the plugin data.
Packet SwitchRequest(const std::string& plugin, const Packet& data) {
  Packet p{254};
  test::AppendZ(p, plugin);
  test::Append(p, data);
  return p;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <typename F>
std::optional<EMySqlException> Catch(F body) {
  try {
    body();
  } catch (const EMySqlException& e) {
    return e;
  }
  // The nullopt after the recorded failure lets the caller's ASSERT_TRUE(e) stop the test before
  // it dereferences the result.
  ADD_FAILURE() << "no exception";
  return std::nullopt;
}

// An RSA key pair made by openssl once for all tests.
class AuthFake : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A folder per process id keeps parallel test runs from sharing key files.
    FDir = fs::temp_directory_path() / ("vl_auth_" + std::to_string(getpid()));
    fs::create_directories(FDir);
    const std::string key = (FDir / "key.pem").string(), pub = (FDir / "pub.pem").string();
    const std::string command = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + key +
                                " 2>/dev/null && openssl pkey -in " + key + " -pubout -out " + pub;
    // If openssl fails, the assertion returns before the public key text or the certificates are
    // read.
    ASSERT_EQ(std::system(command.c_str()), 0);
    FPublicPem = ReadText(pub);
    FCerts = test::TestCertificates::Make();
  }
  static void TearDownTestSuite() {
    fs::remove_all(FDir);
    FCerts.Remove();
  }

  // Decrypts what the client sent and undoes the XOR with the nonce.
  static std::string DecryptPassword(const Packet& encrypted, const Packet& nonce) {
    // OAEP padding has to match the padding the client used, or decryption fails. A 512-byte
    // buffer is more than the 256 bytes a 2048-bit key produces.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen((FDir / "key.pem").c_str(), "r"), &std::fclose);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                           &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING);
    std::size_t length = 512;
    Packet plain(length);
    // "?" cannot equal any expected password, so a decryption failure shows up as a mismatch.
    if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, encrypted.data(), encrypted.size()) <= 0) return "?";
    std::string out;
    // The password is XORed with the nonce repeated: byte i uses nonce[i % size].
    for (std::size_t i = 0; i < length; ++i) out += char(plain[i] ^ nonce[i % nonce.size()]);
    return out;
  }

  static Packet PemPacket() {
    // The leading 1 marks the server's reply that carries the key; the PEM text follows it.
    Packet p{1};
    test::Append(p, Bytes8(FPublicPem));
    return p;
  }

  static void Connect(TMySqlSession& session, const FakeMySqlServer& server) {
    session.Connect(u"127.0.0.1", u"user", u"pw", u"db", server.Port(), u"", 0);
  }

  static inline fs::path FDir;
  static inline std::string FPublicPem;
  static inline test::TestCertificates FCerts;
};

TEST_F(AuthFake, CachingSha2FastPath) {
  FakeMySqlServer server;
  // The reply 1, 3 marks fast authentication success, so the OK follows at once and the client
  // sends nothing more.
  server.Send(0, Greeting(PluginGreeting(kCachingSha2Plugin))).Receive().Send(2, Packet{1, 3}).Send(3, OkPacket());
  server.Start();
  TMySqlSession session;
  Connect(session, server);
  server.Join();
  ASSERT_EQ(server.Received().size(), 1u);
  // The 0 ends the user name, and 32 is the length of the scramble. The database and the plugin
  // name each end with a zero byte.
  EXPECT_EQ(server.Received()[0].Payload,
            Concat({Fixed41(kFlags), Bytes8("user"), Packet{0, 32}, ExpectedSha256Scramble("pw", FakeScramble()),
                    Bytes8("db"), Packet{0}, Bytes8(kCachingSha2Plugin), Packet{0}}));
}

TEST_F(AuthFake, CachingSha2FullAuthenticationInClearOnlyOverTheSocketFile) {
  const std::string socketFile = (FDir / "fake.sock").string();
  FakeMySqlServer server(socketFile);
  // The reply 1, 4 asks for full authentication. Over the socket file, the password goes out as it
  // is, with a terminating zero, at sequence 3.
  server.Send(0, Greeting(PluginGreeting(kCachingSha2Plugin))).Receive().Send(2, Packet{1, 4}).Receive();
  server.Send(4, OkPacket()).Start();
  TMySqlSession session;
  session.protocolType = MYSQL_PROTOCOL_PIPE;
  session.Connect(u"localhost", u"user", u"pw", u"db", 0, S(socketFile), 0);
  server.Join();
  ASSERT_EQ(server.Received().size(), 2u);
  EXPECT_EQ(server.Received()[1].Seq, 3);
  EXPECT_EQ(server.Received()[1].Payload, Concat({Bytes8("pw"), Packet{0}}));
}

TEST_F(AuthFake, CachingSha2FullAuthenticationOverTcpEncryptsWithTheServersKey) {
  // Fetched from the server when allowed.
  {
    FakeMySqlServer server;
    server.Send(0, Greeting(PluginGreeting(kCachingSha2Plugin))).Receive().Send(2, Packet{1, 4}).Receive();
    server.Send(4, PemPacket()).Receive().Send(6, OkPacket()).Start();
    TMySqlSession session;
    session.getServerPublicKey = true;
    Connect(session, server);
    server.Join();
    ASSERT_EQ(server.Received().size(), 3u);
    // The client asks for the key with a single 2 byte, gets the PEM at sequence 4, and sends the
    // encrypted password at sequence 5.
    EXPECT_EQ(server.Received()[1].Payload, Packet{2});
    EXPECT_EQ(server.Received()[2].Seq, 5);
    EXPECT_EQ(DecryptPassword(server.Received()[2].Payload, FakeScramble()), std::string("pw\0", 3));
  }
  // Read from a file the user names.
  {
    FakeMySqlServer server;
    server.Send(0, Greeting(PluginGreeting(kCachingSha2Plugin))).Receive().Send(2, Packet{1, 4}).Receive();
    // With a key file there is no key request, so the encrypted password is the second packet
    // received.
    server.Send(4, OkPacket()).Start();
    TMySqlSession session;
    session.serverPublicKeyFile = S((FDir / "pub.pem").string());
    Connect(session, server);
    server.Join();
    ASSERT_EQ(server.Received().size(), 2u);
    EXPECT_EQ(DecryptPassword(server.Received()[1].Payload, FakeScramble()), std::string("pw\0", 3));
  }
}

// Over TLS the full authentication sends the password as it is, without a
// key: after the SSL request (the flags alone) and the handshake.
TEST_F(AuthFake, FullAuthenticationOverTlsSendsThePasswordWithoutRsa) {
  Packet nonce;
  for (int i = 0; i < 20; ++i) nonce.push_back(std::uint8_t(0x61 + i));
  for (const bool caching : {true, false}) {
    SCOPED_TRACE(caching ? "caching_sha2_password" : "sha256_password");
    GreetingOptions greeting = PluginGreeting(caching ? kCachingSha2Plugin : kNativePasswordPlugin);
    greeting.Capabilities |= CLIENT_SSL;
    FakeMySqlServer server;
    // The first packet received is the SSL request. The TLS handshake follows, then the full login
    // at sequence 2.
    server.Send(0, Greeting(greeting)).Receive().StartTls(FCerts.ServerCert, FCerts.ServerKey).Receive();
    if (caching)
      server.Send(3, Packet{1, 4});
    else
      server.Send(3, SwitchRequest(kSha256Plugin, Concat({nonce, Packet{0}})));
    server.Receive().Send(5, OkPacket()).Start();
    TSSLOptions tls;
    tls.FCA = S(FCerts.Ca);
    TMySqlSession session;
    session.protocolType = MYSQL_PROTOCOL_SSL;
    session.SetSSLOptions(&tls);
    Connect(session, server);
    server.Join();
    EXPECT_EQ(server.Failure(), "");
    ASSERT_EQ(server.Received().size(), 3u);
    EXPECT_EQ(server.Received()[0].Payload, Fixed41(kFlags | CLIENT_SSL));
    EXPECT_EQ(server.Received()[1].Seq, 2);
    EXPECT_EQ(server.Received()[2].Seq, 4);
    EXPECT_EQ(server.Received()[2].Payload, Concat({Bytes8("pw"), Packet{0}}));
    EXPECT_EQ(session.hostInfo, u"127.0.0.1 via SSL");
  }
}

TEST_F(AuthFake, CachingSha2RefusesClearTextOverTcp) {
  FakeMySqlServer server;
  // The script stops after the login because the client must close the connection instead of
  // sending the password in clear.
  server.Send(0, Greeting(PluginGreeting(kCachingSha2Plugin))).Receive().Send(2, Packet{1, 4}).Receive().Start();
  TMySqlSession session;
  const auto e = Catch([&] { Connect(session, server); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ErrorCode(), CR_AUTH_PLUGIN_ERR);
  EXPECT_EQ(e->Message(),
            u"Authentication plugin 'caching_sha2_password' reported error: Authentication requires secure connection.");
  server.Join();
  EXPECT_EQ(server.Received().size(), 1u);  // the scramble only; the connection was closed
}

TEST_F(AuthFake, Sha256PasswordAfterSwitchFetchesTheKey) {
  Packet nonce;
  for (int i = 0; i < 20; ++i) nonce.push_back(std::uint8_t(0x61 + i));
  FakeMySqlServer server;
  server.Send(0, Greeting(PluginGreeting(kNativePasswordPlugin))).Receive();
  server.Send(2, SwitchRequest(kSha256Plugin, Concat({nonce, Packet{0}}))).Receive();
  server.Send(4, PemPacket()).Receive().Send(6, OkPacket()).Start();
  TMySqlSession session;
  session.getServerPublicKey = true;
  Connect(session, server);
  server.Join();
  ASSERT_EQ(server.Received().size(), 3u);
  EXPECT_EQ(server.Received()[1].Seq, 3);
  // After the switch, the client's 1 at sequence 3 asks for the key. The password is then XORed
  // with the switch nonce, not with the greeting's scramble.
  EXPECT_EQ(server.Received()[1].Payload, Packet{1});
  EXPECT_EQ(DecryptPassword(server.Received()[2].Payload, nonce), std::string("pw\0", 3));
}

TEST_F(AuthFake, SwitchRequestsAnswerWithTheNamedPlugin) {
  Packet nonce20;
  for (int i = 0; i < 20; ++i) nonce20.push_back(std::uint8_t(0x30 + i));
  Packet nonce32(32, 0x5A);
  Packet ed25519PublicKey(32);
  // The public key is derived from the password, so only a signature made with "pw" verifies.
  std::array<std::uint8_t, 32> pk = Ed25519PublicKey("pw");
  std::copy(pk.begin(), pk.end(), ed25519PublicKey.begin());
  const struct {
    const char* Plugin;
    Packet Data;
    bool EnableClearText;
    std::function<void(const Packet&)> Check;
  } cases[] = {
      {kNativePasswordPlugin, Concat({nonce20, Packet{0}}), false,
       [&](const Packet& answer) {
         const AnsiString pw = "pw";
         const TSha1Digest expected = scramble41(std::span<const std::uint8_t, 20>(nonce20.data(), 20), pw);
         EXPECT_EQ(answer, Packet(expected.begin(), expected.end()));
       }},
      {kClearPasswordPlugin, {}, true, [](const Packet& answer) { EXPECT_EQ(answer, Concat({Bytes8("pw"), Packet{0}})); }},
      {kEd25519Plugin, nonce32, false,
       [&](const Packet& answer) {
         // An ed25519 answer is a 64-byte signature over the nonce, checked against the key
         // derived from the password.
         ASSERT_EQ(answer.size(), 64u);
         EXPECT_EQ(crypto_sign_verify_detached(answer.data(), nonce32.data(), nonce32.size(),
                                               ed25519PublicKey.data()),
                   0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Plugin);
    FakeMySqlServer server;
    server.Send(0, Greeting(PluginGreeting(kNativePasswordPlugin))).Receive();
    server.Send(2, SwitchRequest(c.Plugin, c.Data)).Receive().Send(4, OkPacket()).Start();
    TMySqlSession session;
    session.enableClearTextPlugin = c.EnableClearText;
    Connect(session, server);
    server.Join();
    ASSERT_EQ(server.Received().size(), 2u);
    EXPECT_EQ(server.Received()[1].Seq, 3);
    c.Check(server.Received()[1].Payload);
  }
}

TEST_F(AuthFake, PluginsTheClientLacksFailClearlyAndSendNothing) {
  const struct {
    const char* Plugin;
    std::u16string Message;
  } cases[] = {
      {"dialog", u"Authentication plugin 'dialog' cannot be loaded: not supported by this client"},
      {"auth_pam", u"Authentication plugin 'auth_pam' cannot be loaded: not supported by this client"},
      {kClearPasswordPlugin, u"Authentication plugin 'mysql_clear_password' cannot be loaded: sending the password "
                             u"in clear text is not enabled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Plugin);
    FakeMySqlServer server;
    server.Send(0, Greeting(PluginGreeting(kNativePasswordPlugin))).Receive();
    // Only the login is received, so the client sends no answer to a switch it cannot serve.
    server.Send(2, SwitchRequest(c.Plugin, Bytes8("data"))).Receive().Start();
    TMySqlSession session;
    const auto e = Catch([&] { Connect(session, server); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ErrorCode(), CR_AUTH_PLUGIN_CANNOT_LOAD);
    EXPECT_EQ(e->Message(), c.Message);
    server.Join();
    EXPECT_EQ(server.Received().size(), 1u);
  }
}

TEST_F(AuthFake, SwitchRequestWithoutPluginLoginsIsNotASuccess) {
  FakeMySqlServer server;
  // Greeting() without options does not announce plugin authentication, so a switch request that
  // follows it is treated as an error and not as a successful login.
  server.Send(0, Greeting()).Receive().Send(2, SwitchRequest(kNativePasswordPlugin, FakeScramble())).Receive().Start();
  TMySqlSession session;
  const auto e = Catch([&] { Connect(session, server); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ErrorCode(), CR_AUTH_PLUGIN_CANNOT_LOAD);
  server.Join();
}

}  // namespace
}  // namespace vl
