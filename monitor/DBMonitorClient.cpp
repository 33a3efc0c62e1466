// Unit DBMonitorClient: queueing into the ring, the send thread's delivery
// loop with its reconnects, event identifiers, and the bounded shutdown.
#include "monitor/DBMonitorClient.h"

#include <unistd.h>

#include <cassert>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>

namespace vl {

namespace {

constexpr char16_t kMonitoringStarted[] = u"%s monitoring is started";
constexpr char16_t kMonitoringFinished[] = u"%s monitoring is finished";

// The identifier the calling thread was last given: an end message without
// one belongs to this thread's operation, not to another thread's.
thread_local std::uint32_t tLastEventID = 0;

int NextSlot(int Slot) { return Slot + 1 == EventCacheSize ? 0 : Slot + 1; }

// Command-line argument 0, or the program file when that is empty.
String ProgramName() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string arg0;
  std::getline(in, arg0, '\0');
  if (arg0.empty()) {
    std::error_code ec;
    arg0 = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  }
  return Utf8ToString(arg0);
}

bool IsFinishMessage(const TMonitorMessage& Msg) {
  return Msg.MessageType() == MT_EVENT && static_cast<const TEventMessage&>(Msg).EventType == ET_APPFINISHED;
}

}  // namespace

void TAutoResetEvent::Set() {
  std::lock_guard lock(FLock);
  FSignaled = true;
  FChanged.notify_one();
}

void TAutoResetEvent::Wait() {
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [this] { return FSignaled; });
  FSignaled = false;
}

bool TAutoResetEvent::WaitFor(int MSec) {
  std::unique_lock lock(FLock);
  const bool signaled = FChanged.wait_for(lock, std::chrono::milliseconds(MSec), [this] { return FSignaled; });
  FSignaled = false;
  return signaled;
}

TDBMonitor::TDBMonitor() : FProcessId(static_cast<std::int32_t>(::getpid())) {}

TDBMonitor::~TDBMonitor() { StopSendThread(); }

void TDBMonitor::StopSendThread() {
  // Without a send time-out the default one still bounds the shutdown.
  int sendTimeout;
  {
    std::lock_guard lock(FAddEventLock);
    sendTimeout = FOptions.SendTimeout > 0 ? FOptions.SendTimeout : DefaultSendTimeout;
    FDrainDeadline = MonitorTickCount() + static_cast<std::uint32_t>(sendTimeout);
    FTerminated = true;
  }
  if (!FSendThread.joinable()) return;
  FNewMesEvent.Set();
  bool done;
  {
    std::unique_lock lock(FDoneLock);
    done = FDoneChanged.wait_for(lock, std::chrono::milliseconds(sendTimeout), [this] { return FSendThreadDone; });
  }
  if (!done) {
    std::lock_guard lock(FPackerLock);
    if (FPacker) FPacker->Abort();
  }
  FSendThread.join();
}

void TDBMonitor::SetCaption(const String& Value) {
  std::lock_guard lock(FAddEventLock);
  FCaption = Value;
}

void TDBMonitor::SetOptions(const TDBMonitorOptions& Value) {
  std::lock_guard lock(FAddEventLock);
  FOptions = Value;
}

TDBMonitorOptions TDBMonitor::Options() {
  std::lock_guard lock(FAddEventLock);
  return FOptions;
}

std::shared_ptr<TMonitorMessage> TDBMonitor::StartupMessage() {
  std::lock_guard lock(FAddEventLock);
  if (!FStartupMessage) {
    auto msg = std::make_shared<TStartupMessage>();
    msg->ProcessId = FProcessId;
    msg->EventType = ET_APPSTARTED;
    msg->Description = Format(kMonitoringStarted, {FCaption});
    msg->ExeName = ProgramName();
    FStartupMessage = std::move(msg);
  }
  return FStartupMessage;
}

void TDBMonitor::Startup() { AddEvent(StartupMessage()); }

void TDBMonitor::Finish() {
  auto msg = std::make_shared<TEventMessage>();
  msg->ProcessId = FProcessId;
  msg->EventType = ET_APPFINISHED;
  {
    std::lock_guard lock(FAddEventLock);
    msg->Description = Format(kMonitoringFinished, {FCaption});
  }
  AddEvent(std::move(msg));
}

bool TDBMonitor::AddEvent(std::shared_ptr<TMonitorMessage> Msg) {
  std::lock_guard lock(FAddEventLock);
  const int tail = FCacheTail.load(std::memory_order_relaxed);
  const int next = NextSlot(tail);
  if (next == FCacheHead.load(std::memory_order_acquire) || FTerminated) return false;
  assert(!FEventCache[tail]);
  FEventCache[tail] = std::move(Msg);
  // The tail is stored before the head is read, and the send thread stores
  // the head before it reads the tail (both sequentially consistent): either
  // it sees this message or this sees the ring it emptied, and wakes it.
  FCacheTail.store(next);
  const int queued = (next - FCacheHead.load() + EventCacheSize) % EventCacheSize;
  if (queued == 1 || queued == EventCacheSize / 2) FNewMesEvent.Set();
  if (!FSendThread.joinable()) FSendThread = std::thread([this] { SendThreadExecute(); });
  return true;
}

namespace {

// The start and end messages of an event; E is TMonitorEvent& (the fields are
// copied) or TMonitorEvent (they are moved).
template <class E>
std::shared_ptr<TEventStartMessage> StartMessage(E&& Event, std::int32_t ProcessId, std::uint32_t Id) {
  auto msg = std::make_shared<TEventStartMessage>();
  msg->ProcessId = ProcessId;
  msg->EventType = Event.EventType;
  msg->Description = std::forward<E>(Event).Description;
  msg->EventID = static_cast<std::int32_t>(Id);
  msg->StartTime = MonitorTickCount();
  msg->ObjectID = Event.ObjectID;
  msg->ObjectName = std::forward<E>(Event).ObjectName;
  msg->ObjectType = Event.ObjectType;
  msg->ObjectTypeName = std::forward<E>(Event).ObjectTypeName;
  msg->ParentID = Event.ParentID;
  msg->ParentName = std::forward<E>(Event).ParentName;
  msg->ParentType = Event.ParentType;
  msg->ParentTypeName = std::forward<E>(Event).ParentTypeName;
  msg->SQL = std::forward<E>(Event).SQL;
  msg->Params = std::forward<E>(Event).Params;
  msg->CallStack = std::forward<E>(Event).CallStack;
  return msg;
}

template <class E>
std::shared_ptr<TEventEndMessage> EndMessage(E&& Event, std::int32_t ProcessId) {
  auto msg = std::make_shared<TEventEndMessage>();
  msg->ProcessId = ProcessId;
  msg->EventType = Event.EventType;
  msg->Description = std::forward<E>(Event).Description;
  msg->EventID = static_cast<std::int32_t>(Event.EventID != 0 ? Event.EventID : tLastEventID);
  msg->EndTime = MonitorTickCount();
  msg->Failed = Event.Failed;
  msg->ErrorText = std::forward<E>(Event).ErrorText;
  msg->Params = std::forward<E>(Event).Params;
  msg->RowsAffected = Event.RowsAffected;
  return msg;
}

}  // namespace

void TDBMonitor::SendEventStart(TMonitorEvent& Event) {
  const std::uint32_t id = ++FLastEventID;
  tLastEventID = id;
  AddEvent(StartMessage(Event, FProcessId, id));
  Event.EventID = id;
}

void TDBMonitor::SendEventStart(TMonitorEvent&& Event) {
  const std::uint32_t id = ++FLastEventID;
  tLastEventID = id;
  AddEvent(StartMessage(std::move(Event), FProcessId, id));
  Event.EventID = id;
}

void TDBMonitor::SendEventEnd(TMonitorEvent& Event) { AddEvent(EndMessage(Event, FProcessId)); }

void TDBMonitor::SendEventEnd(TMonitorEvent&& Event) { AddEvent(EndMessage(std::move(Event), FProcessId)); }

void TDBMonitor::SendEvent(TMonitorEvent& Event) {
  SendEventStart(Event);
  SendEventEnd(Event);
}

// ---- Send thread ----

bool TDBMonitor::MaySend() {
  if (!FTerminated) return true;
  std::lock_guard lock(FAddEventLock);
  return static_cast<std::int32_t>(MonitorTickCount() - FDrainDeadline) < 0;
}

void TDBMonitor::SendThreadExecute() {
  for (;;) {
    FNewMesEvent.Wait();
    if (!FTerminated) FNewMesEvent.WaitFor(SendInterval);  // cut short by a half-full ring
    bool probe = true;
    for (int head = FCacheHead.load(); head != FCacheTail.load(); head = FCacheHead.load()) {
      std::shared_ptr<TMonitorMessage> msg = std::move(FEventCache[head]);
      // After shutdown began, what the deadline leaves no time for is dropped.
      if (MaySend()) {
        try {
          SendCachedMessage(msg, probe);
        } catch (const Exception&) {
          // Monitoring never stops the program: the message is lost.
        }
        probe = false;
      }
      FCacheHead.store(NextSlot(head));
    }
    if (FPacker) FPacker->SendQueued();
    if (FTerminated) break;
  }
  std::lock_guard lock(FDoneLock);
  FSendThreadDone = true;
  FDoneChanged.notify_all();
}

bool TDBMonitor::IsConnectionLive(bool Probe) {
  return FPacker && (Probe ? FPacker->CheckActive() : FPacker->IsActive());
}

void TDBMonitor::SendCachedMessage(const std::shared_ptr<TMonitorMessage>& Msg, bool Probe) {
  const bool wasLive = IsConnectionLive(Probe);
  const bool finish = IsFinishMessage(*Msg);
  bool opened = false;
  if (!(finish ? wasLive : IsMonitorActive(Probe, opened))) return;
  // A connection that died unnoticed (the first ping into it still goes
  // out) is replaced here too: every new connection starts with start-up.
  // (Only then is the start-up message fetched: that takes the producers'
  // lock.)
  if ((!wasLive || opened) && Msg->MessageType() != MT_STARTUP) FPacker->QueueMessage(*StartupMessage());
  FPacker->QueueMessage(*Msg);
  if (finish) {
    FPacker->SendQueued();
    FPacker->Close();
  }
}

bool TDBMonitor::IsMonitorActive(bool Probe, bool& Opened) {
  Opened = false;
  if (IsConnectionLive(Probe)) return true;
  // While unreachable, messages are dropped without touching the producers' lock.
  if (FPacker && !FPacker->MayConnect()) return false;
  const TDBMonitorOptions options = Options();
  if (!FPacker) {
    std::lock_guard lock(FPackerLock);
    FPacker = std::make_unique<TSocketMessagePacker>();
  }
  FPacker->FHost = options.Host;
  FPacker->FPort = options.Port;
  FPacker->FReconnectTimeout = options.ReconnectTimeout;
  FPacker->FSendTimeout = options.SendTimeout;
  Opened = FPacker->Open();
  return Opened;
}

TDBMonitor& GetDBMonitor() {
  static TDBMonitor monitor;
  return monitor;
}

}  // namespace vl
