// Unit MyServerEnumeratorRud: the MySQL enumerator and its greeting probe.
#include "mysql/provider/MyServerEnumeratorRud.h"

#include <algorithm>

#include "mysql/protocol/MySqlNetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "platform/Exception.h"
#include "platform/Format.h"
#include "transport/CRNetSources.h"
#include "transport/CRVioTcp.h"

namespace vl {

namespace {

// Four header bytes: a three-byte little-endian payload length, then one sequence byte.
constexpr std::size_t kPacketHeaderLength = 4;
constexpr std::uint8_t kGreetingProtocol = 10;
constexpr char16_t SProbedServer[] = u"MySQL protocol 10 server %s";

// The payload length a packet header announces.
std::size_t PacketLength(const std::uint8_t* header) { return static_cast<std::size_t>(LoadLittleEndian(header, 3)); }

// Whole seconds for the stream's time-outs, at least one.
int TimeoutSeconds(std::chrono::milliseconds timeout) {
  // Rounds up to whole seconds, with a floor of one. For example, 1500 ms gives (1500 + 999) /
  // 1000 = 2, and 0 ms gives 0, which is raised to 1.
  return static_cast<int>(std::max<std::int64_t>(1, (timeout.count() + 999) / 1000));
}

}  // namespace

std::optional<AnsiString> GreetingServerVersion(std::span<const std::uint8_t> bytes) {
  // The size is checked first, so the subtraction below cannot wrap and the header read stays in
  // bounds.
  if (bytes.size() < kPacketHeaderLength) return std::nullopt;
  const std::size_t length = PacketLength(bytes.data());
  // A zero length is rejected here, so payload[0] below always exists.
  if (length == 0 || length > kMaxGreetingLength || bytes.size() - kPacketHeaderLength < length) return std::nullopt;
  const std::span<const std::uint8_t> payload = bytes.subspan(kPacketHeaderLength, length);
  if (payload[0] != kGreetingProtocol) return std::nullopt;
  // ParseGreeting reports a malformed payload by throwing, and that becomes an empty result.
  try {
    return ParseGreeting(payload).ServerVersion;
  } catch (const Exception&) {
    return std::nullopt;
  }
}

std::optional<String> ProbeMySqlServer(const String& host, int port, std::chrono::milliseconds timeout) {
  try {
    // The same whole-second timeout covers the connect, each receive and the wait for the first
    // byte.
    TCRVioTcp vio(host, port);
    const int seconds = TimeoutSeconds(timeout);
    vio.SetConnectionTimeout(seconds);
    vio.SetReceiveTimeout(seconds);
    if (!vio.TryConnect() || !vio.WaitForData(seconds)) return std::nullopt;
    // The buffer holds the largest packet accepted here. The length check before the second read
    // keeps that read inside it.
    std::uint8_t buffer[kPacketHeaderLength + kMaxGreetingLength];
    if (vio.Read(buffer, 0, int(kPacketHeaderLength)) != int(kPacketHeaderLength)) return std::nullopt;
    const std::size_t length = PacketLength(buffer);
    if (length == 0 || length > kMaxGreetingLength) return std::nullopt;
    // The payload is placed right after the header, so the buffer holds the whole packet for
    // GreetingServerVersion.
    if (vio.Read(buffer, int(kPacketHeaderLength), int(length)) != int(length)) return std::nullopt;
    vio.Close();
    const std::optional<AnsiString> version =
        GreetingServerVersion(std::span<const std::uint8_t>(buffer, kPacketHeaderLength + length));
    if (!version) return std::nullopt;
    return Format(SProbedServer, {AnsiToString(*version)});
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// Probe is the function used to confirm a candidate host. ServiceName is the keyword GetServerList
// looks servers up by.
void RegisterMySqlServiceKind() {
  TCRServiceKind kind;
  kind.ServiceName = SMySqlKeyword;
  kind.DefaultPort = kMySqlDefaultPort;
  kind.DnsSdTypes = {u"_mysql._tcp"};
  kind.UnitNames = {u"mariadb", u"mysql", u"mysqld"};
  kind.ProcessNames = {u"mariadbd", u"mysqld"};
  kind.Probe = ProbeMySqlServer;
  RegisterServiceKind(kind);
}

// The kind is registered on construction, so it exists before any GetServerList call.
TMyServerEnumerator::TMyServerEnumerator() { RegisterMySqlServiceKind(); }

void TMyServerEnumerator::GetServerList(std::vector<String>& list) {
  // The results are cached for 120 s, and the lookup waits at most 1 s.
  NetManager().GetServerList(list, SMySqlKeyword, kMyServerCacheTimeout, kMyServerWaitTimeout);
}

}  // namespace vl
