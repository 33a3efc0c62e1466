// One client connection: stream choice, greeting, handshake and password
// scrambles, commands and query replies, LOCAL INFILE, freeing results.
#include "mysql/protocol/MySqlSessionRud.h"

#include <openssl/sha.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "mysql/protocol/MySqlAuthRud.h"
#include "mysql/protocol/MySqlResultSetRud.h"
#include "mysql/protocol/MySqlVioPipeRud.h"
#include "platform/Format.h"
#include "sql/MyParserRud.h"
#include "transport/CRVioTcp.h"
#include "transport/CRVioHttp.h"
#include "transport/CRVioTcpSSL.h"

namespace vl {

namespace {

// Appended to host to form hostInfo, which names the stream ChooseVio picked.
constexpr char16_t kViaTcp[] = u" via TCP/IP";
constexpr char16_t kViaPipes[] = u" via pipes";
constexpr char16_t kViaSsl[] = u" via SSL";
constexpr char16_t kVia[] = u" via ";
constexpr char16_t kViaHttp[] = u" via HTTP";
constexpr char16_t kNoSslOverHttp[] =
    u"SSL connection error: TLS to the server is not available through the HTTP tunnel; use an https:// script address";
constexpr char16_t kLocalhost[] = u"localhost";
constexpr char16_t kUtf8[] = u"utf8";
constexpr char16_t kUtf8mb4[] = u"utf8mb4";
constexpr char16_t kLatin1[] = u"latin1";
constexpr int kConnectRefusedCode = 10061;  // the code the connect message has always shown
constexpr int kInfileChunk = 8192;  // BUFFER_LENGTH - 16, aligned up to 4096
// A reply packet starting with this byte asks for the pre-4.1 scramble when it stands alone, and
// asks to switch plugins when a name follows it.
constexpr std::uint8_t kOldPasswordRequest = 254;
// A 24-byte challenge whose first byte is this one carries a fresh 20-byte scramble at offset 4
// for the pre-4.1 answer; any other nonzero first byte gets Answer410.
constexpr std::uint8_t kChallenge410Marker = '*';
constexpr int kChallenge410Length = 24;
constexpr std::uint32_t kHashStart1 = 1345345333;
constexpr std::uint32_t kHashStart2 = 0x12345671;
constexpr std::uint32_t kHashAdd = 7;
constexpr std::uint64_t kRandMax = 0x3FFFFFFF;
constexpr char16_t kPluginNotSupported[] =
    u"Authentication plugin '%s' cannot be loaded: not supported by this client";
constexpr char16_t kClearTextNotEnabled[] =
    u"Authentication plugin '%s' cannot be loaded: sending the password in clear text is not enabled";
constexpr char16_t kNeedsSecureConnection[] =
    u"Authentication plugin '%s' reported error: Authentication requires secure connection.";
constexpr char16_t kPublicKeyFileUnreadable[] =
    u"Authentication plugin '%s' reported error: cannot read the public key file '%s'.";
constexpr int kMaxAuthRounds = 16;          // switch and more-data packets before giving up
constexpr std::uint8_t kMoreData = 1;       // first byte of a plugin's more-data packet
// Second byte of a 2-byte more-data packet in a caching_sha2 login: 3 means the cached check
// passed, 4 asks for the full password.
constexpr std::uint8_t kFastAuthSuccess = 3;
constexpr std::uint8_t kPerformFullAuthentication = 4;
// Sent alone to ask the server for its public key; the value depends on the plugin.
constexpr std::uint8_t kRequestPublicKeyCachingSha2 = 2;
constexpr std::uint8_t kRequestPublicKeySha256 = 1;

// Only space and tab count; hashPassword and PasswordHashStage1 skip them, while scramble41 hashes
// every byte.
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads width bytes at offset at; the callers check beforehand that these bytes lie inside p.
std::uint32_t LE(std::span<const std::uint8_t> p, std::size_t at, int width) {
  return static_cast<std::uint32_t>(LoadLittleEndian(p.data() + at, width));
}

}  // namespace

// --- Password scrambles

TSha1Digest Sha1(std::span<const std::uint8_t> data) {
  TSha1Digest digest;
  SHA1(data.data(), data.size(), digest.data());
  return digest;
}

TSha1Digest scramble41(std::span<const std::uint8_t, SCRAMBLE_LENGTH> scrambleBuff, std::string_view password) {
  // The answer is SHA1(password) XOR SHA1(scramble + SHA1(SHA1(password))), 20 bytes in all, with
  // SCRAMBLE_LENGTH nonce bytes entering the hash.
  const TSha1Digest stage1 = Sha1(AsBytes(password));
  const TSha1Digest stage2 = Sha1(stage1);
  std::uint8_t joined[SCRAMBLE_LENGTH + 20];
  std::memcpy(joined, scrambleBuff.data(), SCRAMBLE_LENGTH);
  std::memcpy(joined + SCRAMBLE_LENGTH, stage2.data(), stage2.size());
  const TSha1Digest key = Sha1(joined);
  TSha1Digest result;
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = stage1[i] ^ key[i];
  return result;
}

void hashPassword(std::string_view password, std::uint32_t result[2]) {
  // Spaces and tabs are skipped, each other byte is mixed into nr and nr2, and both results are
  // masked to 31 bits.
  std::uint32_t nr = kHashStart1, add = kHashAdd, nr2 = kHashStart2;
  for (char ch : password) {
    if (IsSpace(ch)) continue;
    const std::uint32_t tmp = static_cast<std::uint8_t>(ch);
    nr ^= (((nr & 63) + add) * tmp) + (nr << 8);
    nr2 += (nr2 << 8) ^ nr;
    add += tmp;
  }
  result[0] = nr & 0x7FFFFFFF;
  result[1] = nr2 & 0x7FFFFFFF;
}

void randominit(TRandStruct& rand, std::uint64_t seed1, std::uint64_t seed2) {
  rand.max_value = kRandMax;
  rand.max_value_dbl = static_cast<double>(kRandMax);
  // The seeds are reduced below kRandMax, so MyRandom's results stay in [0, 1).
  rand.seed1 = seed1 % kRandMax;
  rand.seed2 = seed2 % kRandMax;
}

double MyRandom(TRandStruct& rand) {
  rand.seed1 = (rand.seed1 * 3 + rand.seed2) % rand.max_value;
  rand.seed2 = (rand.seed1 + rand.seed2 + 33) % rand.max_value;
  return static_cast<double>(rand.seed1) / rand.max_value_dbl;
}

// Only the message's first SCRAMBLE_LENGTH_323 bytes are hashed. Each output byte is floor(r * 31)
// + 64, so from 64 to 94, and then all are XORed with one more value from 0 to 30: r = 0.5 gives
// 15 + 64 = 79.
AnsiString scramble(std::span<const std::uint8_t> message, std::string_view password) {
  assert(message.size() >= SCRAMBLE_LENGTH_323);
  std::uint32_t hashPass[2], hashMessage[2];
  hashPassword(password, hashPass);
  hashPassword({reinterpret_cast<const char*>(message.data()), SCRAMBLE_LENGTH_323}, hashMessage);
  TRandStruct rand;
  randominit(rand, hashPass[0] ^ hashMessage[0], hashPass[1] ^ hashMessage[1]);
  AnsiString to(SCRAMBLE_LENGTH_323, '\0');
  for (char& c : to) c = static_cast<char>(std::floor(MyRandom(rand) * 31) + 64);
  const char extra = static_cast<char>(std::floor(MyRandom(rand) * 31));
  for (char& c : to) c ^= extra;
  return to;
}

TSha1Digest PasswordHashStage1(std::string_view password) {
  // Unlike scramble41, spaces and tabs are removed before hashing.
  std::string stripped;
  for (char c : password)
    if (!IsSpace(c)) stripped += c;
  return Sha1(AsBytes(stripped));
}

TSha1Digest PasswordHashStage2(const TSha1Digest& stage1, std::span<const std::uint8_t, 4> salt) {
  std::uint8_t joined[4 + 20];
  std::memcpy(joined, salt.data(), 4);
  std::memcpy(joined + 4, stage1.data(), stage1.size());
  // The key is SHA1 over the 4-byte salt followed by stage1.
  return Sha1(joined);
}

void PasswordCrypt(const std::uint8_t* from, std::uint8_t* to, const std::uint8_t* key, int length) {
  for (int i = 0; i < length; ++i) to[i] = from[i] ^ key[i];
}

TSha1Digest Answer410(std::span<const std::uint8_t, 24> challenge, std::string_view password) {
  // The challenge is a 4-byte salt and 20 bytes: XOR with SHA1(salt + stage1) recovers a new
  // scramble, and XOR with stage1 turns that into the answer.
  const TSha1Digest stage1 = PasswordHashStage1(password);
  const TSha1Digest key = PasswordHashStage2(stage1, challenge.first<4>());
  TSha1Digest newScramble, answer;
  PasswordCrypt(challenge.data() + 4, newScramble.data(), key.data(), SCRAMBLE_LENGTH);
  PasswordCrypt(newScramble.data(), answer.data(), stage1.data(), SCRAMBLE_LENGTH);
  return answer;
}

// --- Greeting and flags

TMySqlGreeting ParseGreeting(std::span<const std::uint8_t> packet) {
  TMySqlGreeting g;
  // The layout read here is the protocol byte, a zero-terminated version, a 4-byte thread id, 8
  // scramble bytes, a filler, 2 capability bytes, then charset, 2 status bytes, 2 upper capability
  // bytes and the auth-data length, 10 more bytes, the last 12 scramble bytes and the plugin name.
  if (packet.empty()) throw EMySqlException(CR_SERVER_HANDSHAKE_ERR);
  g.ProtocolVersion = packet[0];
  if (g.ProtocolVersion != PROTOCOL_VERSION)
    throw EMySqlException(CR_VERSION_ERROR, {g.ProtocolVersion, PROTOCOL_VERSION}, u"");
  const std::size_t len = packet.size();
  const std::size_t versionEnd = std::size_t(std::find(packet.begin() + 1, packet.end(), 0) - packet.begin());
  // A version with no terminating zero leaves no room for the rest.
  if (versionEnd >= len) throw EMySqlException(CR_SERVER_HANDSHAKE_ERR);
  g.ServerVersion.assign(reinterpret_cast<const char*>(packet.data()) + 1, versionEnd - 1);
  std::size_t p = versionEnd + 1;
  if (len < p + 4 + SCRAMBLE_LENGTH_323) throw EMySqlException(CR_SERVER_HANDSHAKE_ERR);
  g.ThreadId = LE(packet, p, 4);
  std::memcpy(g.Scramble.data(), packet.data() + p + 4, SCRAMBLE_LENGTH_323);
  p += 4 + SCRAMBLE_LENGTH_323;  // P: the filler byte follows
  // The 2 capability bytes sit at p + 1 and p + 2, so the last of them must be inside the packet;
  // without them Capabilities keeps its default.
  if (p + 2 < len) g.Capabilities = LE(packet, p + 1, 2);
  std::size_t authDataLength = 0;
  // Bytes p + 3 to p + 8 hold charset, status, upper capabilities and auth-data length; a packet
  // ending earlier leaves HasCharset false and the session's status unchanged.
  if (len >= p + 18) {
    g.HasCharset = true;
    g.Language = packet[p + 3];
    g.Status = static_cast<std::int16_t>(LE(packet, p + 4, 2));
    g.ExtCapabilities = LE(packet, p + 6, 2) << 16;
    authDataLength = packet[p + 8];
  }
  // The last 12 scramble bytes sit at P + 19 .. P + 30.
  if (len >= p + 31) {
    std::memcpy(g.Scramble.data() + SCRAMBLE_LENGTH_323, packet.data() + p + 19,
                SCRAMBLE_LENGTH - SCRAMBLE_LENGTH_323);
    // FullScramble marks all SCRAMBLE_LENGTH bytes as received; WriteHandshake and WritePassword
    // use the 4.1 answer only then.
    g.FullScramble = true;
  }
  // The plugin name follows the second scramble part (at least 13 bytes).
  if (g.ExtCapabilities & CLIENT_PLUGIN_AUTH) {
    // The second part is the auth-data length minus 8, but at least 13 bytes: a length of 21 gives
    // 13, so the name starts at p + 32 and runs to a zero byte or the end.
    const std::size_t start = p + 19 + std::max<std::size_t>(13, authDataLength > 8 ? authDataLength - 8 : 0);
    if (start < len) {
      const auto* name = reinterpret_cast<const char*>(packet.data()) + start;
      g.AuthPlugin.assign(name, std::find(name, name + (len - start), '\0'));
    }
  }
  return g;
}

std::uint32_t ComputeClientFlags(std::uint32_t requested, std::uint32_t clientflag, std::uint32_t serverCapabilities,
                                 MYSQL_PROTOCOL_TYPE protocolType, bool sslOptionsEnabled) {
  // Multiple statements imply multiple results, so that flag is added before the flags are merged.
  if (clientflag & CLIENT_MULTI_STATEMENTS) clientflag |= CLIENT_MULTI_RESULTS;
  std::uint32_t flags = requested | clientflag | CLIENT_CAPABILITIES | CLIENT_CONNECT_WITH_DB;
  if (protocolType == MYSQL_PROTOCOL_SSL || sslOptionsEnabled || (flags & CLIENT_SSL)) {
    // Going on in clear text would hand the password scramble and the data to
    // anyone on the path while the caller asked for encryption.
    if (!(serverCapabilities & CLIENT_SSL)) throw EMySqlException(CR_SSL_CONNECTION_ERROR);
    flags |= CLIENT_SSL;
  }
  constexpr std::uint32_t negotiated = CLIENT_SSL | CLIENT_PROTOCOL_41 | CLIENT_COMPRESS;
  // Only SSL, the 4.1 protocol and compression are dropped when the server lacks them: a server
  // without CLIENT_COMPRESS gets flags without it, while other requested bits pass unchanged.
  flags &= ~(negotiated & ~serverCapabilities);
  return flags;
}

// --- LOCAL INFILE names

namespace {

AnsiString Unescape(char c) {
  switch (c) {
    case '0': return AnsiString(1, '\0');
    case 'b': return "\b";
    case 'n': return "\n";
    case 'r': return "\r";
    case 't': return "\t";
    case 'Z': return "\x1A";
    // Unlike the other escapes, \% and \_ keep their backslash.
    case '%': return "\\%";
    case '_': return "\\_";
    default: return AnsiString(1, c);
  }
}

// A quoted literal as the server reads it: quotes stripped, a doubled quote
// taken once, backslash escapes undone when the session honours them.
AnsiString UnquoteLiteral(std::string_view raw, bool backslashEscapes) {
  AnsiString out;
  // A text too short to hold two quotes gives an empty name; a trailing lone backslash is kept as
  // written, because an escape needs a following character.
  if (raw.size() < 2) return out;
  const char quote = raw.front();
  const std::string_view body = raw.substr(1, raw.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // 'a''b' gives a'b; with escapes on, 'a\nb' gives a, a newline and b.
    if (c == quote && i + 1 < body.size() && body[i + 1] == quote) {
      out += quote;
      ++i;
    } else if (c == '\\' && backslashEscapes && i + 1 < body.size()) {
      out += Unescape(body[++i]);
    } else {
      out += c;
    }
  }
  return out;
}

// Each "i" or "I" (found with memchr: a batch's text runs to megabytes) is
// tried as the start of the word.
bool ContainsInfile(std::string_view sql) {
  constexpr std::string_view kWord = "infile";
  auto next = [&](char c, std::size_t from) {
    const void* at = from < sql.size() ? std::memchr(sql.data() + from, c, sql.size() - from) : nullptr;
    return at == nullptr ? std::string_view::npos : std::size_t(static_cast<const char*>(at) - sql.data());
  };
  std::size_t lower = next('i', 0), upper = next('I', 0);
  // Each candidate is the nearer of the next i and the next I; the loop ends only when both are
  // npos, since a found position never equals the other one.
  while (lower != upper) {  // both npos: no more candidates
    const std::size_t i = std::min(lower, upper);
    // k starts at 1 because memchr matched the first letter; OR with 0x20 lowercases ASCII
    // letters, so INFILE, Infile and infile all match.
    std::size_t k = 1;
    while (k < kWord.size() && i + k < sql.size() && (sql[i + k] | 0x20) == kWord[k]) ++k;
    if (k == kWord.size()) return true;
    if (i == lower)
      lower = next('i', i + 1);
    else
      upper = next('I', i + 1);
  }
  return false;
}

bool IsWord(const TParser& parser, int code, StringView word) { return code == lcIdent && SameText(parser.Lexem(), word); }

// After "LOAD": 1; "DATA": 2; "LOCAL": 3; "INFILE": 4 (a literal is next).
int NextInfileState(const TParser& parser, int code, int state) {
  // LOAD restarts the sequence from any state. LOAD DATA CONCURRENT LOCAL INFILE moves through
  // states 1, 2, 2, 3, 4, and any other word returns 0.
  if (IsWord(parser, code, u"LOAD")) return 1;
  switch (state) {
    case 1: return IsWord(parser, code, u"DATA") ? 2 : 0;
    case 2:
      if (IsWord(parser, code, u"LOW_PRIORITY") || IsWord(parser, code, u"CONCURRENT")) return 2;
      return IsWord(parser, code, u"LOCAL") ? 3 : 0;
    case 3: return IsWord(parser, code, u"INFILE") ? 4 : 0;
    default: return 0;
  }
}

}  // namespace

std::vector<AnsiString> LocalInfileNames(std::string_view sql, bool backslashEscapes) {
  if (!ContainsInfile(sql)) return {};  // only a text that mentions the word can name a file
  std::vector<AnsiString> names;
  // One character per byte, so the lexer's positions are byte offsets.
  TMyParser parser(AnsiToString(sql));
  // Lexing with the session's escape rule decides, as the server would, whether a backslash-quote
  // ends the literal.
  parser.SetBackslashEscapes(backslashEscapes);
  parser.SetQuotedString(true);
  try {
    int state = 0;
    for (int code = parser.GetNextToken(); code != lcEnd; code = parser.GetNextToken()) {
      // Only a string token in state 4 is a file name; every other token advances the state
      // machine.
      if (code != lcString || state != 4) {
        state = NextInfileState(parser, code, state);
        continue;
      }
      // A doubled quote ends one token and starts the next right behind it.
      const std::size_t start = static_cast<std::size_t>(parser.PrevPos());
      std::size_t end = static_cast<std::size_t>(parser.CurrPos());
      // 'a''b' lexes as 'a' and then 'b', which starts where 'a' ended, so both join into the one
      // span 'a''b' before unquoting.
      for (code = parser.GetNextToken(); code == lcString && std::size_t(parser.PrevPos()) == end;
           code = parser.GetNextToken())
        end = static_cast<std::size_t>(parser.CurrPos());
      names.push_back(UnquoteLiteral(sql.substr(start, end - start), backslashEscapes));
      // The token that ended the literal is fed to the state machine from state 0, so a LOAD right
      // behind it starts a new sequence.
      state = code == lcEnd ? 0 : NextInfileState(parser, code, 0);
      if (code == lcEnd) break;
    }
  } catch (const EParserError&) {
    // A text the lexer cannot read names no file: every request is refused.
    names.clear();
  }
  return names;
}

// --- The session

TMySqlSession::TMySqlSession() : net(std::make_unique<TMySqlNet>()) {}

TMySqlSession::~TMySqlSession() {
  try {
    // Exceptions of type Exception from Close are swallowed here.
    Close();
  } catch (const Exception&) {
  }
}

void TMySqlSession::SetLastError(std::uint32_t number, const String& message, bool isServerError) {
  Ferrno = number;
  Ferror = message;
  FIsServerError = isServerError;
}

void TMySqlSession::ChooseVio(const String& unix_socket) {
  std::unique_ptr<TCRVio> vio;
  // The order of choice is a handler with SSL enabled, the HTTP tunnel, plain TCP, TLS over TCP,
  // then pipes; with none of these, a vio already set on net is kept, and without one the protocol
  // is refused.
  if (FIOHandler != nullptr && FSSLOptions != nullptr && FSSLOptions->FEnabled) {
    vio = std::make_unique<TCRVioHandler>(host, port, FIOHandler, FHttpOptions, FSSLOptions, FSSHOptions, FIPVersion);
    hostInfo = host + kVia + FIOHandler->GetHandlerType();
  } else if (FHttpOptions != nullptr && FHttpOptions->FEnabled) {
    // The tunnel's bytes cannot switch to TLS mid-stream; TLS belongs to the
    // web server's address instead. Refused before anything is sent.
    if (protocolType == MYSQL_PROTOCOL_SSL) throw EMySqlException(CR_SSL_CONNECTION_ERROR, kNoSslOverHttp);
    vio = std::make_unique<TCRVioHttp>(*FHttpOptions, host, port, FIPVersion);
    hostInfo = host + kViaHttp;
  } else if (protocolType == MYSQL_PROTOCOL_DEFAULT || protocolType == MYSQL_PROTOCOL_TCP) {
    vio = std::make_unique<TCRVioTcp>(host, port, FIPVersion);
    hostInfo = host + kViaTcp;
  } else if (protocolType == MYSQL_PROTOCOL_SSL) {
    const TSSLOptions defaults;
    const TSSLOptions& o = FSSLOptions != nullptr ? *FSSLOptions : defaults;
    // The TLS stream is turned secure later, by SwithchToSSLIfNeed, after the SSL request has been
    // sent.
    auto tls = std::make_unique<TCRVioTcpSSL>(host, port, o.FKey, o.FCert, o.FCA, String(), o.FCipher, FIPVersion);
    tls->SetServerChecks(o);
    vio = std::move(tls);
    hostInfo = host + kViaSsl;
  } else if (protocolType == MYSQL_PROTOCOL_PIPE) {
    vio = std::make_unique<TMySqlVioPipe>(host, port, unix_socket);
    hostInfo = host + kViaPipes;
  } else if (net->vio() == nullptr) {
    throw EMySqlException(CR_CONN_UNKNOW_PROTOCOL);
  }
  if (vio) net->SetVio(std::move(vio));
}

void TMySqlSession::ConnectVio() {
  TCRVio* vio = net->vio();
  vio->SetTimeout(connectTimeout);
  try {
    // An EMySqlException passes unchanged, and so does any error from a handler; every other error
    // becomes CR_CONN_HOST_ERROR with the host and the stream's own message.
    vio->Connect();
  } catch (const EMySqlException&) {
    throw;  // the socket file's own 2016 / 2017
  } catch (const Exception&) {
    if (dynamic_cast<TCRVioHandler*>(vio) != nullptr) throw;
    throw EMySqlException(CR_CONN_HOST_ERROR, {host, kConnectRefusedCode}, vio->LastError());
  }
}

void TMySqlSession::Connect(const String& host_, const String& user_, const String& passwd, const String& db,
                            int port_, const String& unix_socket, std::uint32_t clientflag) {
  // Empty arguments keep the values of an earlier Connect; host and port fall back to localhost
  // and MYSQL_PORT.
  if (!host_.empty()) host = host_;
  if (host.empty()) host = kLocalhost;
  if (!user_.empty()) user = user_;
  if (!passwd.empty()) password = passwd;
  if (!db.empty()) database = db;
  if (port_ != 0) port = port_;
  if (port == 0) port = MYSQL_PORT;
  serverStatus = SERVER_STATUS_AUTOCOMMIT;
  status = msReady;
  try {
    ChooseVio(unix_socket);
    ConnectVio();
    FIsClosed = false;
    // Compression stays off for the login exchange; WriteHandshake turns it on only after
    // authentication succeeds.
    net->SetCompress(false);
    net->NewCommand();
    ReadGreeting();
    WriteHandshake(clientflag);
  } catch (...) {
    // Any failure closes the stream and marks the session closed, so a later Close sends no QUIT.
    net->Close();
    FIsClosed = true;
    throw;
  }
}

// User, password and database travel in the connection's character set:
// UTF-8 on a UTF-8 connection, else the 8-bit code page.
AnsiString TMySqlSession::LoginText(const String& text) const {
  return charset == kUtf8 || charset == kUtf8mb4 ? StringToUtf8(text) : StringToAnsi(text);
}

String TMySqlSession::HandshakeCharset() const {
  // Any charset other than the two UTF-8 ones is announced as latin1 in the handshake.
  return charset == kUtf8 || charset == kUtf8mb4 ? charset : String(kLatin1);
}

void TMySqlSession::ReadGreeting() {
  net->ReceiveRow();
  const TMySqlGreeting g = ParseGreeting(net->Packet());
  serverVersion = AnsiToString(g.ServerVersion);
  threadId = g.ThreadId;
  FscrambleBuff = g.Scramble;
  FFullScramble = g.FullScramble;
  serverCapabilities = g.Capabilities;
  serverExtCapabilities = g.ExtCapabilities;
  FServerAuthPlugin = g.AuthPlugin;
  if (g.HasCharset) {
    FserverLanguage = g.Language;
    // Language and status are taken only from a greeting long enough to carry them.
    serverStatus = static_cast<std::uint32_t>(g.Status);
  }
  net->Clear();
}

void TMySqlSession::WriteHandshake(std::uint32_t clientflag) {
  const bool sslOptionsEnabled = FSSLOptions != nullptr && FSSLOptions->FEnabled;
  std::uint32_t flags = ComputeClientFlags(FclientFlag, clientflag, serverCapabilities, protocolType, sslOptionsEnabled);
  const bool is41 = (flags & CLIENT_PROTOCOL_41) != 0;
  // Plugin logins only where the server offers them; every other server
  // keeps the exchange it always had.
  const bool pluginAuth = is41 && FFullScramble && (serverExtCapabilities & CLIENT_PLUGIN_AUTH) != 0;
  if (pluginAuth) flags |= CLIENT_PLUGIN_AUTH;
  auto writeFixedFields = [&] {
    // The 4.1 fixed part is 32 bytes (flags 4, maximum packet 4, charset 1, then 23 zero bytes);
    // the older one is 5 bytes (flags 2, maximum packet 3).
    if (is41) {
      net->WriteInt32(flags);
      net->WriteInt32(static_cast<std::uint32_t>(MAX_ALLOWED_PACKET));
      const String chosen = HandshakeCharset();
      net->WriteByte(chosen == kUtf8 ? CHARSET_UTF8 : chosen == kUtf8mb4 ? CHARSET_UTF8MB4 : CHARSET_LATIN1);
      net->Fill(0, 23);
    } else {
      net->WriteInt16(static_cast<std::uint16_t>(flags));
      // Only the low 16 bits of MAX_ALLOWED_PACKET go into the 3-byte field.
      net->WriteInt24(static_cast<std::uint32_t>(MAX_ALLOWED_PACKET & 0xFFFF));
    }
  };
  writeFixedFields();
  // The fixed part is written a second time because its first copy went out alone as the SSL
  // request.
  if (flags & CLIENT_SSL) {
    SwithchToSSLIfNeed();
    writeFixedFields();
  }
  // FclientFlag keeps the negotiated flags and is passed in as the requested flags on a later
  // Connect.
  FclientFlag = flags;
  net->WriteString(std::string_view(LoginText(user)));
  const AnsiString plugin = pluginAuth ? InitialAuthPlugin() : AnsiString();
  if (pluginAuth) {
    const Bytes answer = AuthResponse(plugin, FscrambleBuff, false);
    // The answer's length goes in one byte in front of it.
    net->WriteByte(static_cast<std::uint8_t>(answer.size()));
    net->WriteBytes(answer);
  } else {
    WritePassword();
  }
  // The database is sent only when the server announces CLIENT_CONNECT_WITH_DB, even though
  // ComputeClientFlags always sets that flag.
  if (serverCapabilities & CLIENT_CONNECT_WITH_DB) {
    net->WriteString(std::string_view(LoginText(database)));
  }
  if (pluginAuth) net->WriteString(std::string_view(plugin));
  net->Send();
  if (pluginAuth)
    AuthenticatePlugin(plugin);
  else
    Authenticate();
  net->SetCompress((flags & CLIENT_COMPRESS) != 0);
}

void TMySqlSession::SwithchToSSLIfNeed() {
  // The SSL request is the fixed part of the response alone; the full
  // response then goes over the secure stream, fixed part included.
  net->Send();
  if (auto* handler = dynamic_cast<TCRVioHandler*>(net->vio())) {
    handler->SetIsSecure(true);
  } else if (auto* tls = dynamic_cast<TCRVioTcpSSL*>(net->vio())) {
    try {
      // A TLS failure is reported as CR_SSL_CONNECTION_ERROR carrying the TLS error's message.
      tls->SetisSecure(true);
    } catch (const ESSLError& e) {
      throw EMySqlException(CR_SSL_CONNECTION_ERROR, e.Message());
    }
  }
}

void TMySqlSession::WritePassword() {
  const AnsiString pw = LoginText(password);
  // There are four forms. An empty password is a single zero byte; a server without
  // CLIENT_SECURE_CONNECTION gets the pre-4.1 scramble; a full scramble gets a length byte of 20
  // and scramble41; otherwise a fixed placeholder is sent and Authenticate handles the server's
  // reply.
  if (pw.empty()) {
    net->WriteByte(0);
  } else if (!(serverCapabilities & CLIENT_SECURE_CONNECTION)) {
    net->WriteString(std::string_view(scramble(FscrambleBuff, pw)));
  } else if (FFullScramble) {
    net->WriteByte(SCRAMBLE_LENGTH);
    const TSha1Digest answer = scramble41(FscrambleBuff, pw);
    net->WriteBytes(answer.data(), 0, SCRAMBLE_LENGTH);
  } else {
    net->WriteString(std::string_view("xxxxxxxx"));
  }
}

void TMySqlSession::SendScramble323() {
  net->Clear();
  net->WriteString(std::string_view(scramble(FscrambleBuff, LoginText(password))));
  net->Send();
}

// A server that was not offered plugin logins has no business asking to
// switch to one; taking the request for a successful login would report a
// failure as success.
void TMySqlSession::RejectSwitchRequest() {
  // Only a packet of at least 2 bytes starting with 254 is a switch request; its name runs to a
  // zero byte or the end.
  if (net->Length() <= 1 || net->Row()[0] != kOldPasswordRequest) return;
  const auto* name = reinterpret_cast<const char*>(net->Row()) + 1;
  EMySqlException e(CR_AUTH_PLUGIN_CANNOT_LOAD);
  e.SetMessage(Format(kPluginNotSupported, {std::string_view(name, std::find(name, name + net->Length() - 1, '\0'))}));
  throw e;
}

void TMySqlSession::Authenticate() {
  net->ReceiveRow();
  // A pre-4.1 server's reply is only checked for a switch request.
  if (!(serverCapabilities & CLIENT_SECURE_CONNECTION)) {
    RejectSwitchRequest();
    return;
  }
  const std::span<const std::uint8_t> reply = net->Packet();
  // A lone 254 asks for the pre-4.1 answer; the server's next reply is read and then checked like
  // the first.
  if (reply.size() == 1 && reply[0] == kOldPasswordRequest) {
    SendScramble323();
    net->ReceiveRow();
  } else if (reply.size() == kChallenge410Length && reply[0] != 0) {
    // A 24-byte packet starting with 0 would be an OK packet, so only a nonzero first byte marks a
    // challenge.
    const std::span<const std::uint8_t, kChallenge410Length> challenge(reply.data(), kChallenge410Length);
    if (reply[0] == kChallenge410Marker) {
      std::memcpy(FscrambleBuff.data(), reply.data() + 4, SCRAMBLE_LENGTH);
      SendScramble323();
    } else {
      const TSha1Digest answer = Answer410(challenge, LoginText(password));
      net->Clear();
      net->WriteBytes(answer.data(), 0, SCRAMBLE_LENGTH);
      net->Send();
    }
    net->ReceiveRow();
  }
  RejectSwitchRequest();
}

// --- Plugin logins

AnsiString TMySqlSession::InitialAuthPlugin() const {
  // Only caching_sha2 is started directly; any other server plugin begins with the native password
  // answer, and the server may switch it later.
  if (FServerAuthPlugin == kCachingSha2Plugin) return FServerAuthPlugin;
  return kNativePasswordPlugin;
}

bool TMySqlSession::IsSecureTransport() const {
  // A pipe counts as secure, a TLS stream only once its session is secured, and a handler by its
  // own flag; any other stream does not.
  if (dynamic_cast<TMySqlVioPipe*>(net->vio()) != nullptr) return true;
  if (auto* tls = dynamic_cast<TCRVioTcpSSL*>(net->vio())) return tls->IsSecure();
  auto* handler = dynamic_cast<TCRVioHandler*>(net->vio());
  return handler != nullptr && handler->GetIsSecure();
}

Bytes TMySqlSession::AuthResponse(const AnsiString& plugin, std::span<const std::uint8_t> nonce, bool switched) {
  const AnsiString pw = LoginText(password);
  if (plugin == kNativePasswordPlugin) {
    // An empty password answers with no bytes.
    if (pw.empty()) return {};
    if (nonce.size() < SCRAMBLE_LENGTH) throw EMySqlException(CR_MALFORMED_PACKET);
    const TSha1Digest answer = scramble41(nonce.first<SCRAMBLE_LENGTH>(), pw);
    return Bytes(answer.begin(), answer.end());
  }
  if (plugin == kCachingSha2Plugin) {
    // An empty password gives a single zero byte after a switch, and nothing in the handshake
    // response.
    if (pw.empty()) return switched ? Bytes{0} : Bytes{};
    if (nonce.size() < SCRAMBLE_LENGTH) throw EMySqlException(CR_MALFORMED_PACKET);
    const TSha256Digest answer = ScrambleSha256(pw, nonce.first(SCRAMBLE_LENGTH));
    return Bytes(answer.begin(), answer.end());
  }
  if (plugin == kOldPasswordPlugin) {
    // The switch request's data is used when it holds at least SCRAMBLE_LENGTH_323 bytes, else the
    // greeting's scramble; the answer ends with a zero byte, which is all it holds for an empty
    // password.
    const std::span<const std::uint8_t> message = nonce.size() >= SCRAMBLE_LENGTH_323 ? nonce : FscrambleBuff;
    Bytes answer;
    if (!pw.empty()) {
      const AnsiString s = scramble(message, pw);
      answer.assign(s.begin(), s.end());
    }
    answer.push_back(0);
    return answer;
  }
  if (plugin == kEd25519Plugin) {
    const auto signature = SignEd25519(pw, nonce);
    return Bytes(signature.begin(), signature.end());
  }
  // Clear text is sent only when enableClearTextPlugin is set; otherwise, and for any unknown
  // plugin, the login fails with CR_AUTH_PLUGIN_CANNOT_LOAD.
  if (plugin == kClearPasswordPlugin && enableClearTextPlugin) {
    Bytes answer(pw.begin(), pw.end());
    answer.push_back(0);
    return answer;
  }
  EMySqlException e(CR_AUTH_PLUGIN_CANNOT_LOAD);
  e.SetMessage(Format(plugin == kClearPasswordPlugin ? kClearTextNotEnabled : kPluginNotSupported, {plugin}));
  throw e;
}

void TMySqlSession::SendAuthResponse(const AnsiString& plugin, std::span<const std::uint8_t> nonce) {
  net->Clear();
  // sha256_password with a password goes through SendPasswordSecurely; without a password the
  // answer is a single zero byte.
  if (plugin == kSha256Plugin && !password.empty()) {
    SendPasswordSecurely(plugin, nonce);
    return;
  }
  const Bytes answer = plugin == kSha256Plugin ? Bytes{0} : AuthResponse(plugin, nonce, true);
  // An empty answer still needs a packet, so an empty one is sent.
  if (answer.empty()) {
    net->SendEmpty();
    return;
  }
  net->WriteBytes(answer);
  net->Send();
}

void TMySqlSession::SendPasswordSecurely(const AnsiString& plugin, std::span<const std::uint8_t> nonce) {
  const AnsiString pw = LoginText(password);
  net->Clear();
  // Over a secure stream the password goes as text. Otherwise it is encrypted with a public key
  // that is read from serverPublicKeyFile or, when getServerPublicKey is set, fetched from the
  // server; without either the login fails.
  if (IsSecureTransport()) {
    net->WriteString(std::string_view(pw));
    net->Send();
    return;
  }
  std::string pem;
  if (!serverPublicKeyFile.empty()) {
    std::FILE* file = std::fopen(StringToUtf8(serverPublicKeyFile).c_str(), "rb");
    if (file == nullptr) {
      EMySqlException e(CR_AUTH_PLUGIN_ERR);
      e.SetMessage(Format(kPublicKeyFileUnreadable, {plugin, serverPublicKeyFile}));
      throw e;
    }
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) pem.append(chunk, n);
    std::fclose(file);
  } else if (getServerPublicKey) {
    // The request byte differs per plugin; the reply must be a more-data packet with at least one
    // byte of PEM text behind the marker.
    net->WriteByte(plugin == kCachingSha2Plugin ? kRequestPublicKeyCachingSha2 : kRequestPublicKeySha256);
    net->Send();
    net->ReceiveRow();
    if (net->Length() < 2 || net->Row()[0] != kMoreData) throw EMySqlException(CR_MALFORMED_PACKET);
    pem.assign(reinterpret_cast<const char*>(net->Row()) + 1, std::size_t(net->Length()) - 1);
    net->Clear();
  } else {
    EMySqlException e(CR_AUTH_PLUGIN_ERR);
    e.SetMessage(Format(kNeedsSecureConnection, {plugin}));
    throw e;
  }
  // Only the first SCRAMBLE_LENGTH nonce bytes are used: a 21-byte nonce gives 20.
  const Bytes encrypted = EncryptPassword(pw, nonce.first(std::min<std::size_t>(nonce.size(), SCRAMBLE_LENGTH)),
                                          pem, plugin);
  net->WriteBytes(encrypted);
  net->Send();
}

void TMySqlSession::AuthenticatePlugin(AnsiString plugin) {
  // The nonce starts as the greeting's scramble; a switch request replaces it with its own data.
  Bytes nonce(FscrambleBuff.begin(), FscrambleBuff.end());
  // Each packet read costs one round. A first byte of 0 is the OK packet that ends the login;
  // after kMaxAuthRounds, an empty packet or any unexpected reply, the login ends with
  // CR_MALFORMED_PACKET.
  for (int round = 0; round < kMaxAuthRounds; ++round) {
    net->ReceiveRow();
    const std::span<const std::uint8_t> reply = net->Packet();
    if (reply.empty()) break;
    if (reply[0] == 0) return;
    if (reply[0] == kOldPasswordRequest) {
      if (reply.size() == 1) {
        plugin = kOldPasswordPlugin;
        nonce.assign(FscrambleBuff.begin(), FscrambleBuff.end());
      } else {
        // Switch request: plugin name, zero, the plugin's data (a 20-byte
        // scramble comes with a terminating zero).
        const auto* name = reinterpret_cast<const char*>(reply.data()) + 1;
        const auto* nameEnd = std::find(name, name + reply.size() - 1, '\0');
        plugin.assign(name, nameEnd);
        // The data starts behind the marker, the name and its zero, so a 21-byte name puts the
        // data at 23; min keeps that inside a packet that has no zero.
        const std::size_t dataStart = std::min(reply.size(), std::size_t(nameEnd - name) + 2);
        nonce.assign(reply.begin() + dataStart, reply.end());
        // A 20-byte scramble sent with its zero terminator is trimmed to 20 bytes.
        if (nonce.size() == SCRAMBLE_LENGTH + 1 && nonce.back() == 0) nonce.pop_back();
      }
      SendAuthResponse(plugin, nonce);
      continue;
    }
    if (reply[0] == kMoreData && plugin == kCachingSha2Plugin && reply.size() == 2) {
      // On fast success the OK packet follows and is read in the next round.
      if (reply[1] == kFastAuthSuccess) continue;
      if (reply[1] == kPerformFullAuthentication) {
        SendPasswordSecurely(plugin, nonce);
        continue;
      }
    }
    break;
  }
  throw EMySqlException(CR_MALFORMED_PACKET);
}

void TMySqlSession::WriteCommand(TServerCommand command) {
  // A command is refused while a result is still unread; FreeQuery must run first.
  if (status != msReady) throw EMySqlException(CR_COMMANDS_OUT_OF_SYNC);
  info.clear();
  affectedRows = 0;
  // Clearing the names here means each query's LOCAL INFILE permission comes only from its own
  // text.
  FLocalInfileNames.clear();
  net->NewCommand();
  net->WriteByte(command);
}

void TMySqlSession::SimpleCommand(TServerCommand command, const std::uint8_t* args, int length, bool skipCheck) {
  // QUIT without a stream does nothing; every other command without a stream raises
  // CR_SERVER_GONE_ERROR in SendCommand.
  if (net->vio() == nullptr && command == scQuit) return;
  SendCommand(command, args, length, nullptr);
  if (!skipCheck) net->ReceiveRow();
}

void TMySqlSession::SendCommand(TServerCommand command, const std::uint8_t* args, int length,
                                std::mutex* buildLock) {
  // A connection given up (or never opened) has no server to talk to.
  if (net->vio() == nullptr) throw EMySqlException(CR_SERVER_GONE_ERROR);
  net->vio()->SetReceiveTimeout(commandTimeout);
  // Arguments that fit one packet are written with the command under buildLock; longer ones are
  // streamed through WriteOrSendBytes after the lock is released.
  const bool inSlot = length < MAX_PACKET_LENGTH - 1;  // the whole command fits one packet
  {
    std::unique_lock<std::mutex> hold;
    if (buildLock != nullptr) hold = std::unique_lock<std::mutex>(*buildLock);
    WriteCommand(command);
    if (args != nullptr && length > 0 && inSlot) net->WriteBytes(args, 0, length);
  }
  if (args != nullptr && length > 0 && !inSlot) net->WriteOrSendBytes(args, 0, length);
  net->Send();
}

void TMySqlSession::SendQuery(std::string_view sql, std::mutex* buildLock) {
  // The names are found before sending, using the server's current escape mode, and are stored
  // only after SendCommand, because WriteCommand clears them.
  std::vector<AnsiString> names = LocalInfileNames(sql, !(serverStatus & SERVER_STATUS_NO_BACKSLASH_ESCAPES));
  SendCommand(scQuery, reinterpret_cast<const std::uint8_t*>(sql.data()), static_cast<int>(sql.size()), buildLock);
  FLocalInfileNames = std::move(names);
}

void TMySqlSession::ReadStatus() {
  // Fields missing from an older EOF packet leave the session's values as they were.
  const TMySqlEofPacket eof = DecodeEofPacket(net->Packet());
  if (eof.WarningCount) warningCount = *eof.WarningCount;
  if (eof.ServerStatus) serverStatus = *eof.ServerStatus;
}

void TMySqlSession::ApplyOkPacket(const TMySqlOkPacket& ok) {
  affectedRows = static_cast<std::int64_t>(ok.AffectedRows);
  insertId = static_cast<std::int64_t>(ok.InsertId);
  if (ok.ServerStatus) serverStatus = *ok.ServerStatus;
  if (ok.WarningCount) warningCount = *ok.WarningCount;
  info = AnsiToString(ok.Info);
}

void TMySqlSession::ReadQueryResult() {
  // Reset before reading, so a reply that brings no status does not keep the previous statement's
  // status.
  serverStatus = SERVER_STATUS_AUTOCOMMIT;
  net->ReceiveRow();
  std::exception_ptr fileError;
  for (;;) {
    const TMySqlResultHeader header = DecodeResultHeader(net->Packet());
    // The server asks for a file: SendFileToServer sends it, or an empty packet, and reads the
    // next reply, which the loop then decodes.
    if (header.Kind == mrLocalInfile) {
      try {
        SendFileToServer(header.FileName);
      } catch (const EMySqlException& e) {
        // A refused or unreadable file fails the statement once the server's
        // reply has been read; anything else ends the exchange at once.
        if (e.IsServerError() ||
            (e.ErrorCode() != CR_LOAD_DATA_LOCAL_INFILE_REJECTED && e.ErrorCode() != CR_FILE_NOT_FOUND))
          throw;
        fileError = std::current_exception();
      }
      continue;
    }
    fieldCount = 0;
    if (header.Kind == mrOk) {
      ApplyOkPacket(DecodeOkPacket(net->Packet(), protocol41(), (serverCapabilities & CLIENT_TRANSACTIONS) != 0));
    } else {
      ReadResultHeader(header);
      warningCount = 0;
    }
    // A refused or unreadable file is reported only after the statement's reply has been read, so
    // the session stays in step with the server.
    if (fileError) std::rethrow_exception(fileError);
    return;
  }
}

void TMySqlSession::ReadResultHeader(const TMySqlResultHeader& header) {
  const std::uint64_t count = header.FieldCount;
  // Every definition is a packet of its own, so the count is bounded by the
  // packets that arrive; the ring of the packet layer counts in int.
  if (count > MAX_FIELD_COUNT) Abandon(EMySqlException(CR_MALFORMED_PACKET));
  // With autocommit off, a result set marks the session as inside a transaction.
  if (!(serverStatus & SERVER_STATUS_AUTOCOMMIT)) serverStatus |= SERVER_STATUS_IN_TRANS;
  if (header.ExtraInfo) extraInfo = static_cast<std::int64_t>(*header.ExtraInfo);
  // A reader with no columns is used only to receive and decode the definition list.
  TMySqlResultSet reader(this, 0, {});
  try {
    fields = reader.ReadFieldsInfo(static_cast<std::uint32_t>(count));
  } catch (const EMySqlException& e) {
    if (e.IsServerError()) throw;  // an error packet ends the reply
    // A definition list that was read to its EOF packet but could not be
    // decoded leaves the rows behind it: they are drained. Any other failure
    // leaves the stream at an unknown point: the connection is given up.
    if (e.ErrorCode() != CR_MALFORMED_PACKET && e.ErrorCode() != CR_UNKNOWN_ERROR) Abandon(e);
    fields.clear();
    // msGetResult lets FreeQuery drain the rows; if draining fails without an error packet, the
    // connection is given up with the decoding error.
    status = msGetResult;
    try {
      FreeQuery();
    } catch (const EMySqlException& drain) {
      if (!drain.IsServerError()) Abandon(e);
    }
    throw;
  }
  fieldCount = static_cast<std::uint32_t>(count);
  status = msGetResult;
}

void TMySqlSession::Abandon(const EMySqlException& e) {
  net->Close();
  FIsClosed = true;
  status = msReady;
  throw e;
}

void TMySqlSession::SendFileToServer(const AnsiString& fileName) {
  net->Clear();
  bool allowed = false;
  // The file name must equal, byte for byte, one of the names found in this query's text; a name
  // the query did not mention is refused.
  for (const AnsiString& name : FLocalInfileNames) allowed = allowed || name == fileName;
  if (!allowed) {
    // The empty packet tells the server that no data comes, and the server's reply is read before
    // raising, so the session stays in step.
    net->SendEmpty();
    net->ReceiveRow();
    EMySqlException refused(CR_LOAD_DATA_LOCAL_INFILE_REJECTED);
    refused.SetMessage(Format(SInfileRefused, {AnsiToString(fileName)}));
    throw refused;
  }
  int openError = 0;
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) openError = errno;
  if (file != nullptr) {
    std::uint8_t chunk[kInfileChunk];
    try {
      for (;;) {
        // Each chunk of up to 8192 bytes goes out as its own packet; a short read ends the loop,
        // and ferror tells a read failure apart from the end of the file.
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
        if (n > 0) {
          net->WriteBytes(chunk, 0, static_cast<int>(n));
          net->Send();
        }
        if (n < sizeof chunk) {
          // An errno of 0 after a failed read is reported as EIO.
          if (std::ferror(file)) openError = errno ? errno : EIO;
          break;
        }
      }
    } catch (...) {
      // The file is closed on every path, a failed send included.
      std::fclose(file);
      throw;
    }
    std::fclose(file);
  }
  net->Clear();
  // An empty packet ends the file data, also when the file could not be opened, and the server's
  // reply is read before an open or read error is raised.
  net->SendEmpty();
  net->ReceiveRow();
  if (openError != 0) {
    EMySqlException unreadable(CR_FILE_NOT_FOUND);
    unreadable.SetMessage(Format(SInfileUnreadable, {AnsiToString(fileName), openError, std::strerror(openError)}));
    throw unreadable;
  }
}

bool TMySqlSession::NextResult(bool afterRows) {
  // With FSkipPacket and afterRows set, a next result that is an OK packet (status not
  // msGetResult) is passed over, and the one behind it is read if the server says more exist.
  if (!(serverStatus & SERVER_MORE_RESULTS_EXISTS)) return false;
  ReadQueryResult();
  if (!FSkipPacket || !afterRows || status == msGetResult) return true;
  if (!(serverStatus & SERVER_MORE_RESULTS_EXISTS)) return false;
  ReadQueryResult();
  return true;
}

void TMySqlSession::FreeQuery() {
  // Nothing to drain when no result is pending.
  if (status == msReady) return;
  try {
    // Whole packets are read (not skipped in chunks) so that the status of
    // the EOF packet, which tells whether more results follow, is kept.
    for (;;) {
      net->ReceiveRow();
      if (IsEofPacket(net->Packet())) break;
    }
    ReadStatus();
  } catch (...) {
    // The status becomes ready even when draining fails, so the next command is not refused as out
    // of sync.
    status = msReady;
    throw;
  }
  status = msReady;
}

void TMySqlSession::SelectDb(const String& name) {
  const AnsiString bytes = LoginText(name);
  SimpleCommand(scInitDb, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                false);
  // The name is stored only after SimpleCommand returns.
  database = name;
}

AnsiString TMySqlSession::Statistics() {
  SimpleCommand(scStatistics, nullptr, 0, false);
  // The reply packet is returned as raw text.
  return AnsiString(reinterpret_cast<const char*>(net->Row()), std::size_t(net->Length()));
}

void TMySqlSession::Ping() { SimpleCommand(scPing, nullptr, 0, false); }

void TMySqlSession::Close() {
  if (FIsClosed) return;
  // Marked closed first, so a second Close, or the destructor, does nothing even if sending QUIT
  // fails.
  FIsClosed = true;
  status = msReady;
  try {
    // QUIT is sent without waiting for a reply, and the stream is closed on both paths.
    SimpleCommand(scQuit, nullptr, 0, true);
  } catch (...) {
    net->Close();
    throw;
  }
  net->Close();
}

}  // namespace vl
