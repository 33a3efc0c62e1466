// Unit MyServerEnumeratorRud: the MySQL server enumerator (machines running a
// MySQL-family server, keyword "mysql", cached 120 s, at most 1 s of waiting)
// and the greeting probe that tells such a server on the Linux stand-ins.
//
// A probe reads one packet and decodes it as a greeting:
//   | length (3, LE) | seq (1) | payload (length bytes; protocol byte 10 first) |
// Payloads longer than kMaxGreetingLength are not greetings and are not read.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "transport/CRServerEnumerator.h"

namespace vl {

inline constexpr char16_t SMySqlKeyword[] = u"mysql";
inline constexpr int kMyServerCacheTimeout = 120;  // seconds
inline constexpr int kMyServerWaitTimeout = 1;     // seconds
inline constexpr int kMySqlDefaultPort = 3306;
inline constexpr std::size_t kMaxGreetingLength = 1024;

// The server version when `bytes` begins with one whole packet holding a
// protocol-10 greeting; nothing for anything else (short, too long, another
// protocol, an error packet).
std::optional<AnsiString> GreetingServerVersion(std::span<const std::uint8_t> bytes);

// Connects to host:port and reads the greeting, all within `timeout`;
// "MySQL protocol 10 server <version>" when it is one.
std::optional<String> ProbeMySqlServer(const String& host, int port, std::chrono::milliseconds timeout);

// Registers the MySQL kind with the system sources (once).
void RegisterMySqlServiceKind();

// Properties are the base's (none).
class TMyServerEnumerator : public TCRServerEnumerator {
 public:
  TMyServerEnumerator();
  void GetServerList(std::vector<String>& list) override;
};

}  // namespace vl
