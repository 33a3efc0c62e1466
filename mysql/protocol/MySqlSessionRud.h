// Unit MySqlSessionRud: one client connection to a MySQL server — choosing and
// opening the stream, the greeting, the capability flags, the handshake
// response with its password scrambles (4.1, pre-4.1 and the 4.1.0
// transitional exchange), the SSL switch point, and the commands: query
// replies (OK packet, LOCAL INFILE request, result-set header), freeing a
// pending result, selecting a database, statistics, ping and quit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "mysql/protocol/MyCallRud.h"
#include "mysql/protocol/MySqlErrorsRud.h"
#include "mysql/protocol/MySqlNetRud.h"
#include "mysql/protocol/MySqlPacketsRud.h"
#include "platform/Text.h"
#include "transport/CRVio.h"

namespace vl {

class TMySqlResultSet;

// Where the session stands with the reply of its last command.
enum TMySqlStatus { msReady = 0, msGetResult = 1, msUseResult = 2 };

constexpr int SCRAMBLE_LENGTH = 20;      // the 4.1 scramble and its answer
constexpr int SCRAMBLE_LENGTH_323 = 8;   // the pre-4.1 scramble and its answer
constexpr std::uint8_t CHARSET_UTF8 = 33;    // sent when the caller asks for "utf8"
constexpr std::uint8_t CHARSET_UTF8MB4 = 45; // sent when the caller asks for "utf8mb4"
constexpr std::uint8_t CHARSET_LATIN1 = 8;   // sent for any other character set
// Client error for a LOAD DATA LOCAL INFILE request the session refused.
constexpr std::int32_t CR_LOAD_DATA_LOCAL_INFILE_REJECTED = 2068;
// Client error for a file that LOAD DATA LOCAL INFILE could not read.
constexpr std::int32_t CR_FILE_NOT_FOUND = 2070;
inline constexpr char16_t SInfileRefused[] =
    u"LOAD DATA LOCAL INFILE file request rejected: the statement being run does not name the file '%s'";
inline constexpr char16_t SInfileUnreadable[] = u"File '%s' not found or not readable (Errcode: %d \"%s\")";

// --- Password scrambles (pure). Passwords are bytes in the 8-bit code page.

using TSha1Digest = std::array<std::uint8_t, 20>;
TSha1Digest Sha1(std::span<const std::uint8_t> data);

// The 4.1 answer: SHA1(password) XOR SHA1(scramble + SHA1(SHA1(password))).
TSha1Digest scramble41(std::span<const std::uint8_t, SCRAMBLE_LENGTH> scrambleBuff, std::string_view password);

// The pre-4.1 generator state.
struct TRandStruct {
  std::uint64_t seed1 = 0;
  std::uint64_t seed2 = 0;
  std::uint64_t max_value = 0;
  double max_value_dbl = 0;
};
void hashPassword(std::string_view password, std::uint32_t result[2]);
void randominit(TRandStruct& rand, std::uint64_t seed1, std::uint64_t seed2);
double MyRandom(TRandStruct& rand);
// The pre-4.1 answer: 8 characters computed from the first 8 scramble bytes
// (the terminating zero is the caller's).
AnsiString scramble(std::span<const std::uint8_t> message, std::string_view password);

// The 4.1.0 transitional exchange.
TSha1Digest PasswordHashStage1(std::string_view password);
TSha1Digest PasswordHashStage2(const TSha1Digest& stage1, std::span<const std::uint8_t, 4> salt);
void PasswordCrypt(const std::uint8_t* from, std::uint8_t* to, const std::uint8_t* key, int length);
// The 20-byte answer to a 24-byte challenge (4-byte salt, 20 encrypted bytes).
TSha1Digest Answer410(std::span<const std::uint8_t, 24> challenge, std::string_view password);

// --- Greeting and client flags (pure).

struct TMySqlGreeting {
  std::uint8_t ProtocolVersion = 0;
  AnsiString ServerVersion;
  std::uint32_t ThreadId = 0;
  std::array<std::uint8_t, SCRAMBLE_LENGTH> Scramble{};
  bool FullScramble = false;           // bytes 8-19 of the scramble were sent
  std::uint32_t Capabilities = 0;      // lower 16 bits only
  bool HasCharset = false;             // the 13-byte tail (character set, status) was sent
  std::int32_t Language = 0;
  std::int32_t Status = SERVER_STATUS_AUTOCOMMIT;
  std::uint32_t ExtCapabilities = 0;   // upper 16 bits of the flags, in place (from the tail)
  AnsiString AuthPlugin;               // default login plugin, when ExtCapabilities has CLIENT_PLUGIN_AUTH
};

// Decodes a greeting packet. A protocol byte other than 10 raises 2007; a
// packet too short for the version, thread id and first scramble bytes
// raises 2012.
TMySqlGreeting ParseGreeting(std::span<const std::uint8_t> packet);

// The flags the handshake response announces. Raises 2026 when the caller
// asked for TLS (protocol SSL, enabled SSL options, or CLIENT_SSL among the
// flags) and the server does not offer it: never a silent clear-text login.
std::uint32_t ComputeClientFlags(std::uint32_t requested, std::uint32_t clientflag, std::uint32_t serverCapabilities,
                                 MYSQL_PROTOCOL_TYPE protocolType, bool sslOptionsEnabled = false);

// The file names a statement text allows the server to ask for with LOAD
// DATA LOCAL INFILE: the string literal after each "LOAD DATA ... LOCAL
// INFILE", found by the MySQL lexer and unescaped as the server unescapes it
// (backslashes only when the session honours them).
std::vector<AnsiString> LocalInfileNames(std::string_view sql, bool backslashEscapes = true);

// One client connection to a MySQL server.
// Invariants: net exists for the session's whole life; status is msReady
// whenever no reply of a query is pending; fields holds fieldCount definitions
// while status is msGetResult; FclientFlag after Connect holds the flags sent.
class TMySqlSession {
 public:
  TMySqlSession();
  TMySqlSession(const TMySqlSession&) = delete;
  TMySqlSession& operator=(const TMySqlSession&) = delete;
  ~TMySqlSession();

  // Opens the stream and logs in. Empty texts take the session's fields; a
  // port of 0 takes `port`, then 3306.
  void Connect(const String& host, const String& user, const String& passwd, const String& db, int port,
               const String& unix_socket, std::uint32_t clientflag);
  void Close();

  void WriteCommand(TServerCommand command);
  // Sends a command with an optional argument block and, unless skipCheck,
  // reads the reply packet (an error packet raises).
  void SimpleCommand(TServerCommand command, const std::uint8_t* args, int length, bool skipCheck);
  // Sends a command without reading the reply. buildLock, when given, is
  // held while the packet is built in the connection's buffer, never across
  // the socket write: a blocked write must hold up no other connection.
  void SendCommand(TServerCommand command, const std::uint8_t* args, int length, std::mutex* buildLock);
  // Sends sql as a query (scQuery, no reply read yet) and records the files
  // it may send for LOAD DATA LOCAL INFILE.
  void SendQuery(std::string_view sql, std::mutex* buildLock = nullptr);
  void ReadQueryResult();
  // Reads the next result of a reply that announced more. While SkipPacket
  // is set the running command is a procedure call: the OK packet that
  // closes a call's results (one right after a result with columns,
  // afterRows) is no result of its own; its status is kept and the result
  // after it, if any, read instead. False when no result follows.
  bool NextResult(bool afterRows);
  void FreeQuery();
  void SelectDb(const String& database);
  AnsiString Statistics();
  void Ping();

  bool protocol41() const {
    return (serverCapabilities & CLIENT_PROTOCOL_41) != 0 && (FclientFlag & CLIENT_PROTOCOL_41) != 0;
  }

  // Property accessors.
  std::uint32_t errno_() const { return Ferrno; }
  const String& error() const { return Ferror; }
  bool IsServerError() const { return FIsServerError; }
  void SetLastError(std::uint32_t number, const String& message, bool isServerError);
  TMySqlResultSet* ResultSet() const { return FResultSet; }
  void SetResultSet(TMySqlResultSet* value) { FResultSet = value; }
  // Gives up a connection whose stream is at an unknown point, then raises e.
  [[noreturn]] void Abandon(const EMySqlException& e);
  bool SkipPacket() const { return FSkipPacket; }
  void SetSkipPacket(bool value) { FSkipPacket = value; }
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion value) { FIPVersion = value; }
  TCRIOHandler* IOHandler() const { return FIOHandler; }
  void SetIOHandler(TCRIOHandler* value) { FIOHandler = value; }
  THttpOptions* HttpOptions() const { return FHttpOptions; }
  void SetHttpOptions(THttpOptions* value) { FHttpOptions = value; }
  TSSLOptions* SSLOptions() const { return FSSLOptions; }
  void SetSSLOptions(TSSLOptions* value) { FSSLOptions = value; }
  TSSHOptions* SSHOptions() const { return FSSHOptions; }
  void SetSSHOptions(TSSHOptions* value) { FSSHOptions = value; }
  std::uint32_t clientFlag() const { return FclientFlag; }
  void SetClientFlag(std::uint32_t value) { FclientFlag = value; }
  std::int32_t serverLanguage() const { return FserverLanguage; }
  const std::array<std::uint8_t, SCRAMBLE_LENGTH>& scrambleBuff() const { return FscrambleBuff; }
  bool IsClosed() const { return FIsClosed; }

  // Takes the warnings and status of the EOF packet in the current slot of net.
  void ReadStatus();

  // Plugin logins: a file holding the server's RSA public key (PEM); whether
  // the key may be fetched from the server over an unencrypted connection;
  // whether mysql_clear_password may send the password as it is.
  String serverPublicKeyFile;
  bool getServerPublicKey = false;
  bool enableClearTextPlugin = false;

  // Connection state, public as the facade reads and sets it.
  std::unique_ptr<TMySqlNet> net;
  String host, user, password, database;
  String serverVersion;
  String hostInfo;
  String info;
  String charset;
  int port = 0;
  int connectTimeout = 0;
  int commandTimeout = 0;
  std::uint32_t threadId = 0;
  std::uint32_t serverCapabilities = 0;
  std::uint32_t serverExtCapabilities = 0;  // upper 16 bits of the greeting's flags, in place
  std::uint32_t serverStatus = 0;
  std::uint32_t warningCount = 0;
  TMySqlStatus status = msReady;
  MYSQL_PROTOCOL_TYPE protocolType = MYSQL_PROTOCOL_DEFAULT;
  std::vector<TMySqlFieldInfo> fields;
  std::int64_t affectedRows = 0;
  std::int64_t insertId = 0;
  std::int64_t extraInfo = 0;
  std::uint32_t fieldCount = 0;

  // The character set the login asks the server for (its client, connection
  // and results character sets): utf8, utf8mb4, else latin1.
  String HandshakeCharset() const;

 private:
  AnsiString LoginText(const String& text) const;
  void ChooseVio(const String& unix_socket);
  void ConnectVio();
  void ReadGreeting();
  void WriteHandshake(std::uint32_t clientflag);
  void SwithchToSSLIfNeed();
  void WritePassword();
  void Authenticate();
  void SendScramble323();
  void RejectSwitchRequest();
  AnsiString InitialAuthPlugin() const;
  Bytes AuthResponse(const AnsiString& plugin, std::span<const std::uint8_t> nonce, bool switched);
  void SendAuthResponse(const AnsiString& plugin, std::span<const std::uint8_t> nonce);
  void SendPasswordSecurely(const AnsiString& plugin, std::span<const std::uint8_t> nonce);
  bool IsSecureTransport() const;
  void AuthenticatePlugin(AnsiString plugin);
  void ApplyOkPacket(const TMySqlOkPacket& ok);
  void ReadResultHeader(const TMySqlResultHeader& header);
  void SendFileToServer(const AnsiString& fileName);

  bool FSkipPacket = false;
  std::uint32_t Ferrno = 0;
  String Ferror;
  bool FIsServerError = false;
  std::uint32_t FclientFlag = 0;
  std::int32_t FserverLanguage = 0;
  std::array<std::uint8_t, SCRAMBLE_LENGTH> FscrambleBuff{};
  bool FFullScramble = false;
  AnsiString FServerAuthPlugin;  // the greeting's default login plugin
  bool FIsClosed = false;
  TIPVersion FIPVersion = ivIPv4;
  TMySqlResultSet* FResultSet = nullptr;
  TCRIOHandler* FIOHandler = nullptr;
  THttpOptions* FHttpOptions = nullptr;
  TSSLOptions* FSSLOptions = nullptr;
  TSSHOptions* FSSHOptions = nullptr;
  std::vector<AnsiString> FLocalInfileNames;  // files the running query may send
};

}  // namespace vl
