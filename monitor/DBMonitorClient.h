// Unit DBMonitorClient: the process-wide SQL monitor client. Producers on any
// thread queue messages into a ring; one send thread delivers them, sending
// the start-up message first on every new connection.
//
//   FEventCache (EventCacheSize = 1001 slots, at most 1000 messages)
//   +---+---+---+---+---+---+-----+------+
//   |   | m | m | m |   |   | ... |      |
//   +---+---+---+---+---+---+-----+------+
//         ^head       ^tail                 head == tail: empty
//   producers store at tail under FAddEventLock; tail + 1 == head: full, the
//   new message is dropped. Only the send thread moves the head.
//
// The send thread is woken when a message lands in an empty ring or the ring
// becomes half full; it then lets messages gather for SendInterval ms and
// sends all it finds, probing the connection with pings before the first
// only and writing them in as few sends as the buffer allows, so a busy
// program costs it a wake-up and a write per batch, not per message.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "monitor/DBMonitorMessages.h"

namespace vl {

constexpr int EventCacheSize = 1001;
constexpr int SendInterval = 5;  // ms the send thread lets messages gather

// What a caller fills to report an operation.
struct TMonitorEvent {
  std::uint32_t EventID = 0;  // set by SendEventStart; 0 at the end: this thread's last
  TMonitorEventType EventType = ET_MISC;
  std::int32_t ObjectID = 0;
  String ObjectName;
  TMonitorObjectType ObjectType = OT_UNKNOWN;
  String ObjectTypeName;
  std::int32_t ParentID = 0;
  String ParentName;
  TMonitorObjectType ParentType = OT_UNKNOWN;
  String ParentTypeName;
  String Description;
  String SQL;
  std::vector<TMsgSQLParam> Params;
  bool Failed = false;
  String ErrorText;
  std::int32_t RowsAffected = 0;
  std::vector<String> CallStack;
};

// Where the client sends, and how long it waits.
struct TDBMonitorOptions {
  String Host;
  int Port = DBMonitorPort;
  int ReconnectTimeout = DefaultReconnectTimeout;  // ms
  int SendTimeout = DefaultSendTimeout;            // ms
};

// An event that wakes one waiter and then resets itself.
// Invariant: FSignaled is only touched under FLock.
class TAutoResetEvent {
 public:
  void Set();
  void Wait();
  // Waits at most MSec; true when it was signalled.
  bool WaitFor(int MSec);

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FSignaled = false;
};

// Invariants: 0 <= FCacheHead, FCacheTail < EventCacheSize; the slots from
// head up to tail hold messages, every other slot is empty; FCacheTail and
// the slot it fills change only under FAddEventLock, FCacheHead only on the
// send thread; FPacker is used only by the send thread (Abort aside, under
// FPackerLock); FStartupMessage never changes once built.
class TDBMonitor {
 public:
  TDBMonitor();
  TDBMonitor(const TDBMonitor&) = delete;
  TDBMonitor& operator=(const TDBMonitor&) = delete;
  // Lets the send thread deliver what it can within the send time-out, then
  // ends it; a send still blocked then is woken by closing its socket.
  ~TDBMonitor();

  void SetCaption(const String& Value);
  void SetOptions(const TDBMonitorOptions& Value);
  TDBMonitorOptions Options();

  void Startup();  // queues the start-up message
  void Finish();   // queues the finish message
  void SendEvent(TMonitorEvent& Event);       // start, then end
  void SendEventStart(TMonitorEvent& Event);  // assigns Event.EventID
  void SendEventEnd(TMonitorEvent& Event);
  // The same, taking the event's texts and parameters instead of copying
  // them (Event.EventID is still assigned).
  void SendEventStart(TMonitorEvent&& Event);
  void SendEventEnd(TMonitorEvent&& Event);
  // Queues Msg; false when the ring is full and it was dropped.
  bool AddEvent(std::shared_ptr<TMonitorMessage> Msg);

 private:
  std::shared_ptr<TMonitorMessage> StartupMessage();
  // Send thread.
  void SendThreadExecute();
  // Probe: ping to learn whether the connection still stands (the first
  // message of a batch); later ones trust the connection the last one used.
  void SendCachedMessage(const std::shared_ptr<TMonitorMessage>& Msg, bool Probe);
  bool IsConnectionLive(bool Probe);
  // Whether the monitor can be reached, connecting when needed; Opened tells
  // that a new connection was made.
  bool IsMonitorActive(bool Probe, bool& Opened);
  bool MaySend();
  void StopSendThread();

  const std::int32_t FProcessId;
  std::mutex FPackerLock;
  std::unique_ptr<TSocketMessagePacker> FPacker;
  String FCaption;
  TDBMonitorOptions FOptions;
  std::atomic<std::uint32_t> FLastEventID{0};
  std::array<std::shared_ptr<TMonitorMessage>, EventCacheSize> FEventCache;
  std::atomic<int> FCacheHead{0};
  std::atomic<int> FCacheTail{0};
  std::shared_ptr<TMonitorMessage> FStartupMessage;
  std::mutex FAddEventLock;  // also guards FCaption, FOptions, FStartupMessage
  TAutoResetEvent FNewMesEvent;
  std::thread FSendThread;
  std::atomic<bool> FTerminated{false};
  std::uint32_t FDrainDeadline = 0;  // set before FTerminated
  std::mutex FDoneLock;
  std::condition_variable FDoneChanged;
  bool FSendThreadDone = false;
};

// The process-wide client, created on first request and freed at exit.
TDBMonitor& GetDBMonitor();

}  // namespace vl
