// The monitor's wire form: exact bytes of each message, the encoder's
// bounded buffer, and the decoder's answers to short, hostile and oversized
// input.
#include "monitor/DBMonitorMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace vl {
namespace {

// "00 00 00 02 C3 A9" -> bytes.
Bytes Hex(const std::string& text) {
  // Tokens are split on any whitespace, so the extra spacing in the expected strings only groups
  // fields; each token is read as base 16.
  Bytes out;
  std::istringstream in(text);
  for (std::string byte; in >> byte;) out.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

// StartTime 0xFFFFFFFE and ObjectID -2 both encode as FF FF FF FE, which checks that the unsigned
// and the signed field use the same 32-bit form.
TEventStartMessage FixedStart() {
  TEventStartMessage m;
  m.ProcessId = 7;
  m.EventType = ET_EXECUTE;
  m.Description = u"d";
  m.EventID = 5;
  m.StartTime = 0xFFFFFFFE;
  m.ObjectID = -2;
  m.ObjectName = u"o";
  m.ObjectType = OT_COMMAND;
  m.ObjectTypeName = u"T";
  m.ParentID = 9;
  m.ParentType = OT_CONNECTION;
  m.ParentTypeName = u"C";
  m.SQL = u"s";
  m.Params = {{u"p", u"String[3]", u"IN", u"'abc'"}};
  m.CallStack = {u"f"};
  return m;
}

TEventEndMessage FixedEnd() {
  TEventEndMessage m;
  m.ProcessId = 7;
  m.EventType = ET_EXECUTE;
  m.Description = u"d";
  m.EventID = 5;
  m.EndTime = 1;
  m.Failed = true;
  m.ErrorText = u"e";
  // -1 goes out as FF FF FF FF, the last word of the end message.
  m.RowsAffected = -1;
  return m;
}

// Integers are four big-endian bytes, and texts are a four-byte byte count followed by UTF-8, so
// "é" becomes 00 00 00 02 C3 A9; the leading word is the message type, here 1, 2, 4 and 5.
TEST(DBMonitorMessages, BytesOfEachMessage) {
  TEventMessage event;
  event.ProcessId = 0x01020304;
  event.EventType = ET_APPFINISHED;
  event.Description = S("é");
  TStartupMessage startup;
  startup.ProcessId = 7;
  startup.EventType = ET_APPSTARTED;
  startup.Description = u"a";
  startup.ExeName = u"b";

  struct Case {
    const char* Name;
    Bytes Actual;
    std::string Expected;
  } cases[] = {
      {"event", EncodeMonitorMessage(event), "00 00 00 01  01 02 03 04  00 00 00 01  00 00 00 02 C3 A9"},
      {"startup", EncodeMonitorMessage(startup),
       "00 00 00 02  00 00 00 07  00 00 00 00  00 00 00 01 61  00 00 00 01 62"},
      {"start", EncodeMonitorMessage(FixedStart()),
       "00 00 00 04  00 00 00 07  00 00 00 0A  00 00 00 01 64"  // type pid event description
       "  00 00 00 05  FF FF FF FE  FF FF FF FE  00 00 00 01 6F"  // id time object-id name
       "  00 00 00 03  00 00 00 01 54  00 00 00 09  00 00 00 00"  // type type-name parent-id name
       "  00 00 00 01  00 00 00 01 43  00 00 00 01 73"            // parent type, type name, SQL
       "  00 00 00 01  00 00 00 01 70  00 00 00 09 53 74 72 69 6E 67 5B 33 5D"
       "  00 00 00 02 49 4E  00 00 00 05 27 61 62 63 27"          // one parameter
       "  00 00 00 01  00 00 00 01 66"},                           // one call-stack line
      {"end", EncodeMonitorMessage(FixedEnd()),
       "00 00 00 05  00 00 00 07  00 00 00 0A  00 00 00 01 64"
       "  00 00 00 05  00 00 00 01  00 00 00 01  00 00 00 01 65  00 00 00 00  FF FF FF FF"},
  };
  // In the end message the 00 00 00 00 after the error text is the empty parameter count, and the
  // rows-affected word follows it.
  for (const Case& c : cases) EXPECT_EQ(c.Actual, Hex(c.Expected)) << c.Name;

  TMemoryMessagePacker ping;
  ping.WritePing();
  // A ping is the type word alone, with no process id or body.
  EXPECT_EQ(ping.Output(), Hex("00 00 00 06"));
}

TEST(DBMonitorMessages, LongTextsGoOutInPiecesThroughABoundedBuffer) {
  TEventStartMessage m = FixedStart();
  m.SQL.assign(100000, u'x');
  TMemoryMessagePacker packer;
  packer.WriteMessage(m);
  // The buffer stops at its maximum instead of growing to the 100000-character text, so the output
  // leaves in several sends that still decode as one message.
  EXPECT_EQ(packer.BufferSize(), MaxSendBufferSize);
  EXPECT_GE(packer.SendCount(), 4u);
  const TDecodeResult back = DecodeMonitorMessage(packer.Output(), TMessageLimits{});
  ASSERT_EQ(back.Status, dsComplete) << StringToUtf8(back.Error);
  // Consumed equal to the whole output means the pieces joined into exactly one message with no
  // bytes left over.
  EXPECT_EQ(back.Consumed, packer.Output().size());
  EXPECT_EQ(static_cast<TEventStartMessage&>(*back.Message).SQL, m.SQL);
}

TEST(DBMonitorMessages, DecodesWhatItEncodes) {
  const Bytes start = EncodeMonitorMessage(FixedStart());
  const TDecodeResult s = DecodeMonitorMessage(start, TMessageLimits{});
  ASSERT_EQ(s.Status, dsComplete);
  const auto& sm = static_cast<const TEventStartMessage&>(*s.Message);
  EXPECT_EQ(sm.StartTime, 0xFFFFFFFEu);
  EXPECT_EQ(sm.ObjectID, -2);
  EXPECT_EQ(sm.Params, FixedStart().Params);
  EXPECT_EQ(sm.CallStack, FixedStart().CallStack);

  const Bytes end = EncodeMonitorMessage(FixedEnd());
  const TDecodeResult e = DecodeMonitorMessage(end, TMessageLimits{});
  ASSERT_EQ(e.Status, dsComplete);
  const auto& em = static_cast<const TEventEndMessage&>(*e.Message);
  EXPECT_TRUE(em.Failed);
  EXPECT_EQ(em.ErrorText, u"e");
  EXPECT_EQ(em.RowsAffected, -1);

  // Four bytes follow the ping; only its four-byte type word is consumed, and no message object is
  // made since a ping has no body.
  const TDecodeResult ping = DecodeMonitorMessage(Hex("00 00 00 06  00 00 00 01"), TMessageLimits{});
  EXPECT_EQ(ping.Status, dsComplete);
  EXPECT_EQ(ping.Consumed, 4u);
  EXPECT_EQ(ping.MessageType, MT_PING);
  EXPECT_EQ(ping.Message, nullptr);
}

TEST(DBMonitorMessages, EveryShortPrefixAsksForMoreAndSaysHowMuch) {
  const Bytes whole = EncodeMonitorMessage(FixedStart());
  // Every proper prefix, including the empty one, must ask for more; Needed lies above what was
  // given and never beyond the whole message.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const TDecodeResult r = DecodeMonitorMessage(std::span(whole).first(n), TMessageLimits{});
    ASSERT_EQ(r.Status, dsIncomplete) << n;
    EXPECT_GT(r.Needed, n);
    EXPECT_LE(r.Needed, whole.size());
  }
}

// Messages fed in pieces of any size come out as they went in; the decoder
// resumes where the bytes ran out, so 32768 parameters arriving 16 bytes at
// a time (one empty parameter each) are decoded once, not once per piece.
TEST(DBMonitorMessages, StreamReaderResumesWhereTheBytesRanOut) {
  TEventEndMessage many = FixedEnd();
  many.Params.assign(32768, TMsgSQLParam{});
  many.Params.back().Value = u"last";
  struct Case {
    Bytes Whole;
    std::size_t Piece;
  };
  const Bytes start = EncodeMonitorMessage(FixedStart());
  // The start message goes in pieces of 1, 3 and 16 bytes, and the end message with 32768
  // parameters in pieces of 16.
  const Case cases[] = {{start, 1}, {start, 3}, {start, 16}, {EncodeMonitorMessage(many), 16}};
  for (const Case& c : cases) {
    TMonitorStreamReader reader{TMessageLimits{}};
    TDecodeResult result;
    bool done = false;
    const auto began = std::chrono::steady_clock::now();
    // Feeding stops as soon as Next yields a message, so no piece is fed after the message is
    // complete.
    for (std::size_t at = 0; at < c.Whole.size() && !done; at += c.Piece) {
      reader.Feed(std::span(c.Whole).subspan(at, std::min(c.Piece, c.Whole.size() - at)));
      done = reader.Next(result);
    }
    // Five seconds allows one pass over the input; restarting from the first byte on each of the
    // thousands of pieces would blow through it.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << c.Whole.size();
    ASSERT_TRUE(done) << c.Whole.size() << " in pieces of " << c.Piece;
    EXPECT_EQ(result.Consumed, c.Whole.size());
    // Re-encoding the decoded message reproduces the input only if every field survived.
    EXPECT_EQ(EncodeMonitorMessage(*result.Message), c.Whole);
    // Nothing stays buffered once the single message has been taken.
    EXPECT_EQ(reader.Buffered(), 0u);
  }
}

TEST(DBMonitorMessages, HostileInputIsRefusedBeforeAnythingIsAllocated) {
  TMessageLimits small;
  // A text of 16 bytes, two list items and a 60-byte message are the most these limits allow.
  small.MaxText = 16;
  small.MaxItems = 2;
  small.MaxMessage = 60;
  struct Case {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"unknown type", "00 00 00 03  00 00 00 01"},
      {"negative type", "FF FF FF FF"},
      {"negative text length", "00 00 00 01  00 00 00 01  00 00 00 02  80 00 00 00"},
      {"text over the limit, not yet sent", "00 00 00 01  00 00 00 01  00 00 00 02  7F FF FF FF"},
      {"failed flag neither 0 nor 1",
       "00 00 00 05  00 00 00 01  00 00 00 0A  00 00 00 00  00 00 00 01  00 00 00 01  00 00 00 02"},
      {"too many parameters",
       "00 00 00 05  00 00 00 01  00 00 00 0A  00 00 00 00  00 00 00 01  00 00 00 01  00 00 00 00"
       "  00 00 00 00  00 00 00 03"},
      {"negative parameter count",
       "00 00 00 05  00 00 00 01  00 00 00 0A  00 00 00 00  00 00 00 01  00 00 00 01  00 00 00 00"
       "  00 00 00 00  FF FF FF FF"},
      {"message over the limit",
       "00 00 00 05  00 00 00 01  00 00 00 0A  00 00 00 10 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61 61"
       "  00 00 00 01  00 00 00 01  00 00 00 00  00 00 00 10"},
  };
  // The first case's type word is 3, unknown here; 80 00 00 00 and FF FF FF FF are negative as
  // signed 32-bit values; and "not yet sent" must be refused from the declared length alone, not
  // reported as incomplete.
  for (const Case& c : cases) {
    const TDecodeResult r = DecodeMonitorMessage(Hex(c.Bytes), small);
    // In the last case the 16-byte description is within MaxText, but after 48 bytes the declared
    // 16-byte error text would take the message to 64, over the 60 allowed.
    EXPECT_EQ(r.Status, dsMalformed) << c.Name;
    EXPECT_FALSE(r.Error.empty()) << c.Name;
    EXPECT_EQ(r.Message, nullptr) << c.Name;
  }
}

}  // namespace
}  // namespace vl
