// versalume-monitor's event log: pairs start and end messages by process and
// event identifier, writes one line per event (human-readable or JSON) and
// keeps the figures of the summary printed on exit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "monitor/DBMonitorMessages.h"

namespace vl::tools {

// Invariants: FPending holds at most FMaxPending starts, and FPendingBytes
// (their HeldBytes) stays within FMaxPendingBytes unless a single start is
// larger; FSlowest is sorted slowest first and holds at most kSlowestKept
// entries.
class TEventLog {
 public:
  TEventLog(bool Json, std::size_t MaxPending, std::size_t MaxPendingBytes)
      : FJson(Json), FMaxPending(MaxPending), FMaxPendingBytes(MaxPendingBytes) {}

  // Takes one decoded message (not a ping); appends its line, if any, to Out.
  // A start message's fields are moved into the log until its end comes.
  void Message(TMonitorMessage& Msg, std::string& Out);
  // Events per kind, failures, unfinished operations and the slowest
  // statements, as text.
  std::string Summary() const;

 private:
  struct TSlow {
    std::uint32_t Duration;
    std::int32_t ProcessId;
    std::string Text;
  };
  using TKey = std::pair<std::int32_t, std::int32_t>;  // process, event

  void Started(TEventStartMessage& Msg);
  // Drops a held start, if there is one.
  void Forget(const TKey& Key);
  // Local wall-clock time as hh:mm:ss.mmm; the seconds part is formatted
  // once per second.
  std::string Now();
  void Ended(const TEventEndMessage& Msg, std::string& Out);
  void Note(const std::string& Kind, bool Failed);
  void NoteDuration(std::uint32_t Duration, std::int32_t ProcessId, const std::string& Text);

  bool FJson;
  std::size_t FMaxPending;
  std::size_t FMaxPendingBytes;
  std::map<TKey, TEventStartMessage> FPending;  // starts waiting for their end
  std::size_t FPendingBytes = 0;
  std::map<std::string, std::uint64_t> FCounts;
  std::uint64_t FFailed = 0;
  std::uint64_t FUnfinished = 0;  // starts evicted without an end
  std::vector<TSlow> FSlowest;
  std::int64_t FNowSecond = -1;  // the second FNowText holds
  std::string FNowText;          // "hh:mm:ss" of FNowSecond
};

// The name of an event type in the log ("execute", "connect", ...).
std::string EventKindName(std::int32_t EventType);

}  // namespace vl::tools
