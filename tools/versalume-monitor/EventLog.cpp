// versalume-monitor's event log: line forms, pairing and the summary.
#include "tools/versalume-monitor/EventLog.h"

#include <sys/time.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <ctime>

#include "monitor/DASQLMonitor.h"

namespace vl::tools {

namespace {

// The summary lists this many of the slowest paired events.
constexpr std::size_t kSlowestKept = 5;
// Indexed by event type, so the order must follow the ET_ numbering. A type outside these 17
// entries falls back in EventKindName.
constexpr const char* kEventKinds[] = {"appstarted", "appfinished", "connect",   "disconnect", "begin_trans",
                                       "commit",     "rollback",    "savepoint", "prepare",    "unprepare",
                                       "execute",    "fetch",       "blob",      "obj_create", "obj_destroy",
                                       "conn_pool",  "misc"};
// Startup messages are counted in FCounts under this name.
constexpr char kStartupKind[] = "startup";

std::string Utf8(const String& s) { return StringToUtf8(s); }

// A text as part of one log line: control characters (C0, DEL and C1) and
// the backslash escaped, so a sender can neither begin a line of its own nor
// reach the terminal with an escape sequence.
std::string OneLine(const String& s) {
  // Works on UTF-16 units: "a\nb" becomes a\nb with a literal backslash, and 0x1B becomes \x1b.
  // Units above 0x9F pass unchanged.
  String text;
  text.reserve(s.size());
  for (const char16_t c : s) {
    if (c == u'\\') {
      text += u"\\\\";
    } else if (c == u'\n') {
      text += u"\\n";
    } else if (c == u'\r') {
      text += u"\\r";
    } else if (c == u'\t') {
      text += u"\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", static_cast<unsigned>(c));
      text += AnsiToString(esc);
    } else {
      text += c;
    }
  }
  return Utf8(text);
}

// What a held start message costs in memory, near enough: the object and
// its texts.
std::size_t HeldBytes(const TEventStartMessage& Msg) {
  // Counts UTF-16 units at two bytes each, so a 100-character SQL adds 200. Forget subtracts the
  // same figure Started added, because the held message does not change in between.
  const auto text = [](const String& s) { return s.size() * sizeof(char16_t); };
  std::size_t bytes = sizeof Msg + text(Msg.Description) + text(Msg.ObjectName) + text(Msg.ObjectTypeName) +
                      text(Msg.ParentName) + text(Msg.ParentTypeName) + text(Msg.SQL);
  for (const TMsgSQLParam& p : Msg.Params)
    bytes += sizeof p + text(p.Name) + text(p.DataType) + text(p.ParamType) + text(p.Value);
  for (const String& line : Msg.CallStack) bytes += sizeof line + text(line);
  return bytes;
}

std::string JsonString(const String& s) {
  std::string out = "\"";
  for (unsigned char c : Utf8(s)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonParams(const std::vector<TMsgSQLParam>& Params) {
  std::string out = "[";
  for (const TMsgSQLParam& p : Params) {
    // A size above 1 means an entry already follows "[", so every entry but the first gets a
    // leading comma.
    if (out.size() > 1) out += ",";
    out += "{\"name\":" + JsonString(p.Name) + ",\"type\":" + JsonString(p.DataType) +
           ",\"dir\":" + JsonString(p.ParamType) + ",\"value\":" + JsonString(p.Value) + "}";
  }
  return out + "]";
}

// Only these events carry SQL as their text, and only they show parameters in the text form.
bool IsStatement(std::int32_t EventType) {
  return EventType == ET_PREPARE || EventType == ET_UNPREPARE || EventType == ET_EXECUTE;
}

std::string UpperKind(std::string Kind) {
  for (char& c : Kind) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Kind;
}

}  // namespace

std::string EventKindName(std::int32_t EventType) {
  // Negative or unlisted types get a numbered name, so type 42 gives "event_42".
  if (EventType >= 0 && EventType < static_cast<std::int32_t>(std::size(kEventKinds))) return kEventKinds[EventType];
  return "event_" + std::to_string(EventType);
}

std::string TEventLog::Now() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  // FNowSecond starts at -1, so the first call always formats; after that only a new second is
  // reformatted. The milliseconds (0 to 999) are added on every call, as ".007" for 7.
  if (tv.tv_sec != FNowSecond) {
    std::tm local{};
    ::localtime_r(&tv.tv_sec, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    FNowText = text;
    FNowSecond = tv.tv_sec;
  }
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(tv.tv_usec / 1000));
  return FNowText + millis;
}

// FCounts keys every kind seen; failures are counted across all kinds.
void TEventLog::Note(const std::string& Kind, bool Failed) {
  ++FCounts[Kind];
  if (Failed) ++FFailed;
}

void TEventLog::NoteDuration(std::uint32_t Duration, std::int32_t ProcessId, const std::string& Text) {
  // Full and not slower than the fastest kept: rejected, so ties keep the earlier entry. With
  // 90,50,40,30,20 kept, 25 is pushed last, sorted in after 30, and 20 is popped; stable_sort
  // keeps an equal, earlier entry ahead of the new one.
  if (FSlowest.size() == kSlowestKept && Duration <= FSlowest.back().Duration) return;
  FSlowest.push_back({Duration, ProcessId, Text});
  std::stable_sort(FSlowest.begin(), FSlowest.end(), [](const TSlow& a, const TSlow& b) {
    return a.Duration > b.Duration;
  });
  if (FSlowest.size() > kSlowestKept) FSlowest.pop_back();
  assert(FSlowest.size() <= kSlowestKept);
}

// Start messages write nothing; ends write the paired line. Other types not listed here are
// neither written nor counted.
void TEventLog::Message(TMonitorMessage& Msg, std::string& Out) {
  switch (Msg.MessageType()) {
    case MT_EVENTSTART: Started(static_cast<TEventStartMessage&>(Msg)); return;
    case MT_EVENTEND: Ended(static_cast<const TEventEndMessage&>(Msg), Out); return;
  }
  const std::string time = Now();
  const std::string pid = std::to_string(Msg.ProcessId);
  switch (Msg.MessageType()) {
    case MT_STARTUP: {
      const auto& m = static_cast<const TStartupMessage&>(Msg);
      Note(kStartupKind, false);
      if (FJson)
        Out += "{\"time\":\"" + time + "\",\"pid\":" + pid + ",\"kind\":\"startup\",\"description\":" +
               JsonString(m.Description) + ",\"exe\":" + JsonString(m.ExeName) + "}\n";
      else
        Out += time + " [" + pid + "] STARTUP " + OneLine(m.Description) + " (" + OneLine(m.ExeName) + ")\n";
      return;
    }
    case MT_EVENT: {
      const auto& m = static_cast<const TEventMessage&>(Msg);
      const std::string kind = EventKindName(m.EventType);
      Note(kind, false);
      if (FJson)
        Out += "{\"time\":\"" + time + "\",\"pid\":" + pid + ",\"kind\":\"" + kind +
               "\",\"description\":" + JsonString(m.Description) + "}\n";
      else
        Out += time + " [" + pid + "] " + UpperKind(kind) + " " + OneLine(m.Description) + "\n";
      return;
    }
  }
}

void TEventLog::Started(TEventStartMessage& Msg) {
  // A client that starts without ending cannot grow the log without bound.
  const std::size_t bytes = HeldBytes(Msg);
  // A repeated key replaces the earlier start, and Forget takes its bytes off first. FPending is
  // ordered by (process, event), so eviction takes the lowest key, not the oldest start; each
  // eviction counts as unfinished. A start bigger than the whole budget empties the map and is
  // still stored.
  Forget({Msg.ProcessId, Msg.EventID});
  while (!FPending.empty() && (FPending.size() >= FMaxPending || FPendingBytes + bytes > FMaxPendingBytes)) {
    Forget(FPending.begin()->first);
    ++FUnfinished;
  }
  FPending[{Msg.ProcessId, Msg.EventID}] = std::move(Msg);
  FPendingBytes += bytes;
  // With FMaxPending 0 the loop empties the map and one start is still inserted, hence the floor
  // of 1.
  assert(FPending.size() <= std::max<std::size_t>(FMaxPending, 1));
}

void TEventLog::Forget(const TKey& Key) {
  const auto it = FPending.find(Key);
  if (it == FPending.end()) return;
  FPendingBytes -= HeldBytes(it->second);
  FPending.erase(it);
}

void TEventLog::Ended(const TEventEndMessage& Msg, std::string& Out) {
  // An unpaired end falls back to its own type and description, reports duration 0, and stays out
  // of the slowest list.
  const auto it = FPending.find({Msg.ProcessId, Msg.EventID});
  const bool paired = it != FPending.end();
  const TEventStartMessage* start = paired ? &it->second : nullptr;
  const std::int32_t eventType = start ? start->EventType : Msg.EventType;
  const std::string kind = EventKindName(eventType);
  // Times are in milliseconds: start 1000 and end 1250 give 250.
  const std::uint32_t duration = start ? Msg.EndTime - start->StartTime : 0;
  const String& description = start ? start->Description : Msg.Description;
  // Gives the unpaired case an empty text for the sql reference to bind to.
  static const String kNoSQL;
  const String& sql = start ? start->SQL : kNoSQL;
  // The end's parameters win when it has any (they may hold output values); otherwise the start's
  // are used.
  const std::vector<TMsgSQLParam>& params = !Msg.Params.empty() || !start ? Msg.Params : start->Params;
  const std::string text = IsStatement(eventType) && !sql.empty() ? OneLine(sql) : OneLine(description);
  Note(kind, Msg.Failed);
  if (paired) NoteDuration(duration, Msg.ProcessId, text);

  const std::string time = Now(), pid = std::to_string(Msg.ProcessId), id = std::to_string(Msg.EventID);
  if (FJson) {
    Out += "{\"time\":\"" + time + "\",\"pid\":" + pid + ",\"id\":" + id + ",\"kind\":\"" + kind +
           "\",\"paired\":" + (paired ? "true" : "false") + ",\"duration_ms\":" + std::to_string(duration) +
           ",\"object\":" + JsonString(start ? start->ObjectName : String()) +
           ",\"object_type\":" + std::to_string(start ? start->ObjectType : OT_UNKNOWN) +
           ",\"parent\":" + JsonString(start ? start->ParentName : String()) +
           ",\"description\":" + JsonString(description) + ",\"sql\":" + JsonString(sql) +
           ",\"params\":" + JsonParams(params) + ",\"failed\":" + (Msg.Failed ? "true" : "false") +
           ",\"error\":" + JsonString(Msg.ErrorText) + ",\"rows\":" + std::to_string(Msg.RowsAffected) + "}\n";
  } else {
    Out += time + " [" + pid + "] #" + id + " " + UpperKind(kind) + " " +
           (paired ? std::to_string(duration) + " ms" : std::string("(no start)")) + " " + text;
    if (IsStatement(eventType) && !params.empty()) Out += "  " + OneLine(MonitorParamsText(params));
    if (Msg.Failed) Out += "  FAILED: " + OneLine(Msg.ErrorText);
    Out += "\n";
  }
  // Forgotten only after the line is built, since start, sql, description and params may refer
  // into the held message.
  if (paired) Forget(it->first);
}

std::string TEventLog::Summary() const {
  std::string out = "Summary:\n";
  // FCounts is a std::map, so kinds print in alphabetical order.
  for (const auto& [kind, count] : FCounts) out += "  " + kind + ": " + std::to_string(count) + "\n";
  out += "  failed: " + std::to_string(FFailed) + "\n";
  // Starts still waiting at summary time also count as unfinished, along with those evicted.
  out += "  unfinished: " + std::to_string(FUnfinished + FPending.size()) + "\n";
  if (!FSlowest.empty()) out += "Slowest:\n";
  for (const TSlow& s : FSlowest)
    out += "  " + std::to_string(s.Duration) + " ms [" + std::to_string(s.ProcessId) + "] " + s.Text + "\n";
  return out;
}

}  // namespace vl::tools
