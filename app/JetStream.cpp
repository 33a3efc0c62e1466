// Frames of the Jet reader's stream: encoding into a ByteBuffer, decoding
// from bounded spans.
#include "app/JetStream.h"

#include <cassert>

namespace vl {
namespace {

// Message formats for the stream's decoding errors; kOversizedFrame is also raised by DecodeJetRow
// when a row's lengths run past its payload.
constexpr char16_t kUnknownFrame[] = u"Jet reader stream: unknown frame kind %d.";
constexpr char16_t kOversizedFrame[] = u"Jet reader stream: a frame announces %u bytes.";
constexpr char16_t kBadTable[] = u"Jet reader stream: table '%s' names column %d of %d.";
constexpr char16_t kTrailingBytes[] = u"Jet reader stream: %u bytes after a frame's content.";
// Row length that marks a NULL value; no real value can have this length, since a whole payload is
// at most kJetMaxFrame (64 MiB).
constexpr std::uint32_t kNullLength = 0xFFFFFFFFu;
// RowKey -1 travels as the u16 0xFFFF and comes back as -1 through the int16 cast in
// DecodeJetTable.
constexpr std::int16_t kNoRowKey = -1;

// A byte that matches no enumerator falls out of the switch and is refused, so any kind other than
// 'T', 'R', 'W', 'E' or 'Z' is unknown.
bool KnownKind(std::uint8_t kind) {
  switch (static_cast<TJetFrameKind>(kind)) {
    case TJetFrameKind::jfTable:
    case TJetFrameKind::jfRow:
    case TJetFrameKind::jfTableEnd:
    case TJetFrameKind::jfError:
    case TJetFrameKind::jfDone: return true;
  }
  return false;
}

// Little-endian: bytes 10 00 00 00 give 16. The caller must supply at least four bytes.
std::uint32_t ReadU32(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void WriteText(ByteBuffer& out, const std::string& text) {
  out.WriteUInt32LE(static_cast<std::uint32_t>(text.size()));
  out.Write(text.data(), text.size());
}

// Reads a u32 length and then that many bytes, leaving the position just after the text.
std::string ReadText(ByteBuffer& in) {
  const std::uint32_t size = in.ReadUInt32LE();
  const std::size_t start = in.Position();
  in.Seek(start + size);  // raises before anything is allocated
  return std::string(reinterpret_cast<const char*>(in.Data() + start), size);
}

// A column reference is valid only in [0, Columns.size()); anything else raises with the table
// name, the column and the column count.
void CheckColumn(const TJetTableHead& head, int column) {
  if (column < 0 || static_cast<std::size_t>(column) >= head.Columns.size())
    throw EReadError(kBadTable, {head.Name, column, static_cast<int>(head.Columns.size())});
}

// A payload must be used up exactly; leftover bytes mean the frame is malformed.
void CheckConsumed(const ByteBuffer& in) {
  if (in.Remaining() != 0) throw EReadError(kTrailingBytes, {static_cast<std::uint64_t>(in.Remaining())});
}

}  // namespace

// The frame is returned whole or not at all. Size is 5 plus the payload, so the caller advances by
// it; an empty 'W' frame has Size 5. The subtraction further down cannot underflow, since at least
// five bytes are present.
std::optional<TJetFrame> NextJetFrame(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kJetFrameHeader) return std::nullopt;
  if (!KnownKind(bytes[0])) throw EReadError(kUnknownFrame, {static_cast<int>(bytes[0])});
  const std::uint32_t size = ReadU32(bytes.subspan(1, 4));
  // The length is refused before waiting for the payload, so a damaged length fails at once rather
  // than leaving the caller to wait for bytes that may never come.
  if (size > kJetMaxFrame) throw EReadError(kOversizedFrame, {static_cast<std::uint64_t>(size)});
  if (bytes.size() - kJetFrameHeader < size) return std::nullopt;
  return TJetFrame{static_cast<TJetFrameKind>(bytes[0]), bytes.subspan(kJetFrameHeader, size), kJetFrameHeader + size};
}

void AppendJetFrame(ByteBuffer& out, TJetFrameKind kind, std::span<const std::uint8_t> payload) {
  assert(payload.size() <= kJetMaxFrame);
  out.WriteUInt8(static_cast<std::uint8_t>(kind));
  out.WriteUInt32LE(static_cast<std::uint32_t>(payload.size()));
  out.Write(payload);
}

// The field order must match DecodeJetTable exactly, as set out in JetStream.h.
void EncodeJetTable(ByteBuffer& out, const TJetTableHead& head) {
  WriteText(out, head.Name);
  out.WriteUInt32LE(head.RowCount);
  out.WriteUInt16LE(static_cast<std::uint16_t>(head.Columns.size()));
  for (const auto& c : head.Columns) {
    WriteText(out, c.Name);
    out.WriteUInt8(static_cast<std::uint8_t>(c.Affinity));
    out.WriteUInt8(c.Memo ? 1 : 0);
  }
  out.WriteUInt16LE(static_cast<std::uint16_t>(static_cast<std::int16_t>(head.RowKey)));
  out.WriteUInt16LE(static_cast<std::uint16_t>(head.Indexes.size()));
  for (const auto& idx : head.Indexes) {
    WriteText(out, idx.Name);
    out.WriteUInt16LE(static_cast<std::uint16_t>(idx.Columns.size()));
    for (int c : idx.Columns) out.WriteUInt16LE(static_cast<std::uint16_t>(c));
  }
}

TJetTableHead DecodeJetTable(std::span<const std::uint8_t> payload) {
  ByteBuffer in(payload.data(), payload.size());
  TJetTableHead head;
  head.Name = ReadText(in);
  head.RowCount = in.ReadUInt32LE();
  const std::uint16_t ncols = in.ReadUInt16LE();
  for (std::uint16_t c = 0; c < ncols; ++c) {
    TJetColumnHead col;
    col.Name = ReadText(in);
    const std::uint8_t affinity = in.ReadUInt8();
    // An affinity byte above jaBlob (3) becomes jaBlob rather than failing: 7 reads as jaBlob.
    col.Affinity = affinity <= static_cast<std::uint8_t>(TJetAffinity::jaBlob) ? static_cast<TJetAffinity>(affinity)
                                                                                : TJetAffinity::jaBlob;
    col.Memo = in.ReadUInt8() != 0;
    head.Columns.push_back(std::move(col));
  }
  // 0xFFFF reads back as -1 (no row key); any other value must name a column.
  head.RowKey = static_cast<std::int16_t>(in.ReadUInt16LE());
  if (head.RowKey != kNoRowKey) CheckColumn(head, head.RowKey);
  const std::uint16_t nindexes = in.ReadUInt16LE();
  for (std::uint16_t i = 0; i < nindexes; ++i) {
    TJetIndexHead idx;
    idx.Name = ReadText(in);
    const std::uint16_t nkeys = in.ReadUInt16LE();
    for (std::uint16_t k = 0; k < nkeys; ++k) {
      // Each key is checked as it is read, so a returned head keeps the invariant stated in
      // JetStream.h.
      idx.Columns.push_back(in.ReadUInt16LE());
      CheckColumn(head, idx.Columns.back());
    }
    head.Indexes.push_back(std::move(idx));
  }
  CheckConsumed(in);
  return head;
}

// The column count is not written, so the decoder must take it from the table head. For {"ab",
// nullptr} the payload is 02 00 00 00 'a' 'b' FF FF FF FF, which is 10 bytes.
void EncodeJetRow(ByteBuffer& out, const std::vector<const char*>& values, const std::vector<int>& lengths) {
  assert(values.size() == lengths.size());
  for (std::size_t c = 0; c < values.size(); ++c) {
    if (values[c] == nullptr) {
      out.WriteUInt32LE(kNullLength);
    } else {
      out.WriteUInt32LE(static_cast<std::uint32_t>(lengths[c]));
      out.Write(values[c], static_cast<std::size_t>(lengths[c]));
    }
  }
}

// The pointers view the payload's bytes, so they stay usable only while those bytes live. NULL
// columns keep the nullptr and 0 set by assign.
void DecodeJetRow(std::span<const std::uint8_t> payload, std::size_t columns, std::vector<const char*>& values,
                  std::vector<int>& lengths) {
  values.assign(columns, nullptr);
  lengths.assign(columns, 0);
  std::size_t pos = 0;
  for (std::size_t c = 0; c < columns; ++c) {
    // pos never exceeds payload.size(), so neither subtraction can wrap.
    if (payload.size() - pos < 4) throw EReadError(kOversizedFrame, {static_cast<std::uint64_t>(payload.size())});
    const std::uint32_t size = ReadU32(payload.subspan(pos, 4));
    pos += 4;
    if (size == kNullLength) continue;
    if (payload.size() - pos < size) throw EReadError(kOversizedFrame, {static_cast<std::uint64_t>(size)});
    values[c] = reinterpret_cast<const char*>(payload.data() + pos);
    lengths[c] = static_cast<int>(size);
    pos += size;
  }
  // Bytes left over after the last column are rejected.
  if (pos != payload.size()) throw EReadError(kTrailingBytes, {static_cast<std::uint64_t>(payload.size() - pos)});
}

void EncodeJetText(ByteBuffer& out, const std::string& text) { WriteText(out, text); }

std::string DecodeJetText(std::span<const std::uint8_t> payload) {
  ByteBuffer in(payload.data(), payload.size());
  std::string text = ReadText(in);
  CheckConsumed(in);
  return text;
}

}  // namespace vl
