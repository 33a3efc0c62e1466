// Column definitions, text and binary rows, and EOF handling of one result.
#include "mysql/protocol/MySqlResultSetRud.h"

#include <cassert>

#include "mysql/protocol/MySqlErrorsRud.h"
#include "mysql/protocol/MySqlNetRud.h"
#include "mysql/protocol/MySqlSessionRud.h"
#include "platform/Exception.h"

namespace vl {

namespace {

// Column definition items: 7 in the 4.1 layout (catalog, database, table, original table, name,
// original name, fixed block) and 5 before it (table, name, length, type, flags with scale);
// DecodeFieldInfo reads them by these positions.
constexpr int kFieldItems41 = 7;
constexpr int kFieldItems323 = 5;
constexpr int kFixedBlockLength = 11;  // the bytes of the 4.1 fixed block that are read

// Narrowed to 32 bits; every caller here reads at most 4 bytes, so nothing is cut off.
std::uint32_t LE(const std::uint8_t* p, int width) { return static_cast<std::uint32_t>(LoadLittleEndian(p, width)); }

[[noreturn]] void Malformed() { throw EMySqlException(CR_MALFORMED_PACKET); }

// Reads one length-coded value at pos into item.
void ReadValue(std::span<const std::uint8_t> row, std::size_t& pos, TMySqlBind& item) {
  std::uint64_t length;
  // The NULL marker gives an item with IsNull set and no bytes; otherwise the item records the
  // value's offset from the row start and its length, and pos moves behind the value.
  if (!DecodeFieldLength(row, pos, length)) {
    item = {true, 0, 0};
    return;
  }
  // Compared with the bytes left rather than pos + length, so a huge length cannot wrap around:
  // with 5 bytes left, a length of 6 raises 2027.
  if (length > row.size() - pos) Malformed();
  item = {false, static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(length)};
  pos += static_cast<std::size_t>(length);
}

AnsiString Text(std::span<const std::uint8_t> row, const TMySqlBind& item) {
  // A NULL and a zero-length value both come back as empty text.
  if (item.IsNull || item.Length == 0) return {};
  return AnsiString(reinterpret_cast<const char*>(row.data()) + item.Offset, item.Length);
}

// Fixed value width of a binary-row column, or 0 when it carries a length prefix.
int BinaryWidth(std::uint8_t myType) {
  // Any type not listed here is read as a length-coded value by ReadValue.
  switch (myType) {
    case MYSQL_TYPE_TINY: return 1;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR: return 2;
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_INT24: return 4;
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_LONGLONG: return 8;
    default: return 0;
  }
}

}  // namespace

void FetchFields(std::span<const std::uint8_t> row, TMySqlBinds& binds) {
  std::size_t pos = 0;
  for (TMySqlBind& item : binds.Items) ReadValue(row, pos, item);
  // The row is not copied: the items hold offsets into this buffer.
  binds.Buffer = row.data();
  binds.BufferLength = static_cast<std::uint32_t>(row.size());
}

void FetchPreparedFields(std::span<const std::uint8_t> row, const std::vector<TMySqlFieldInfo>& fields,
                         TMySqlBinds& binds) {
  assert(binds.Items.size() == fields.size());
  const std::size_t count = fields.size();
  // The header byte plus a NULL bitmap of count + 2 bits, rounded up to bytes: 7 columns need 9
  // bits, which is 2 bytes, so the values start at (7 + 9) / 8 + 1 = 3.
  std::size_t pos = (count + 9) / 8 + 1;
  if (row.size() < pos) Malformed();
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t bit = i + 2;
    TMySqlBind& item = binds.Items[i];
    // Column i is bit i + 2 of the bitmap behind the header byte: column 6 is bit 8, the lowest
    // bit of row[2].
    if (row[1 + bit / 8] & (1u << (bit % 8))) {
      item.IsNull = true;
      continue;
    }
    const int width = BinaryWidth(fields[i].MyType);
    if (width == 0) {
      ReadValue(row, pos, item);
      continue;
    }
    // Fixed-width values have no length prefix, so only the remaining room is checked: an 8-byte
    // DOUBLE with 5 bytes left raises 2027.
    if (row.size() - pos < std::size_t(width)) Malformed();
    item = {false, static_cast<std::uint32_t>(pos), static_cast<std::uint32_t>(width)};
    pos += width;
  }
  binds.Buffer = row.data();
  binds.BufferLength = static_cast<std::uint32_t>(row.size());
}

TMySqlFieldInfo DecodeFieldInfo(std::span<const std::uint8_t> packet, bool protocol41, bool longFlag) {
  // Item 0 of the 4.1 layout, the catalog, is read but not used.
  TMySqlBinds binds(protocol41 ? kFieldItems41 : kFieldItems323);
  FetchFields(packet, binds);
  const auto& it = binds.Items;
  TMySqlFieldInfo field;
  if (protocol41) {
    field.Database = Text(packet, it[1]);
    field.Table = Text(packet, it[2]);
    field.OrgTable = Text(packet, it[3]);
    field.Name = Text(packet, it[4]);
    field.OrgName = Text(packet, it[5]);
    // The fixed block must hold the 11 bytes read from it: charset 2, length 4, type 1, flags 2
    // and scale 2, at offsets 0, 2, 6, 7 and 9.
    if (it[6].IsNull || it[6].Length < kFixedBlockLength) Malformed();
    const std::uint8_t* fixed = packet.data() + it[6].Offset;
    field.CharsetNr = LE(fixed, 2);
    field.Length = LE(fixed + 2, 4);
    field.MyType = fixed[6];
    field.Flags = LE(fixed + 7, 2);
    field.Scale = LE(fixed + 9, 2);
  } else {
    field.Table = Text(packet, it[0]);
    field.OrgTable = field.Table;
    field.Name = Text(packet, it[1]);
    // The length takes 3 bytes and the type 1; the flags take 1 byte (2 with longFlag) and are
    // followed by one scale byte, so with longFlag item 4 needs 3 bytes.
    if (it[2].Length < 3 || it[3].Length < 1 || it[4].Length < (longFlag ? 3u : 2u)) Malformed();
    field.Length = LE(packet.data() + it[2].Offset, 3);
    field.MyType = packet[it[3].Offset];
    const std::uint8_t* flags = packet.data() + it[4].Offset;
    const int flagWidth = longFlag ? 2 : 1;
    field.Flags = LE(flags, flagWidth);
    field.Scale = flags[flagWidth];
  }
  MySqlFieldInfo(field);
  return field;
}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session)
    : TMySqlResultSet(session, session->fieldCount, session->fields) {}

TMySqlResultSet::TMySqlResultSet(TMySqlSession* session, std::uint32_t fieldCount,
                                 std::vector<TMySqlFieldInfo> fields)
    : ffieldCount(fieldCount), ffields(std::move(fields)), fsession(session), FBinds(fieldCount) {
  assert(session != nullptr);
}

TMySqlResultSet::~TMySqlResultSet() = default;

void TMySqlResultSet::ReceiveRows(int Count) {
  TMySqlNet& net = *fsession->net;
  // One ring slot per expected packet plus one for the EOF packet: 3 definitions use 4 slots.
  net.SetRowCount(Count + 1);
  int left = Count;
  // The loop runs to the EOF packet whatever Count says, and ReadStatus and SetEof run before a
  // count mismatch is reported.
  for (;;) {
    net.ReceiveRow();
    if (IsEofPacket(net.Packet())) break;
    --left;
  }
  fsession->ReadStatus();
  net.SetEof();
  // A list shorter or longer than Count raises CR_UNKNOWN_ERROR: with 3 expected and 2 received,
  // left stays at 1.
  if (left != 0) throw EMySqlException(CR_UNKNOWN_ERROR);
}

std::vector<TMySqlFieldInfo> TMySqlResultSet::ReadFieldsInfo(std::uint32_t fieldCount) {
  TMySqlNet& net = *fsession->net;
  std::vector<TMySqlFieldInfo> result;
  try {
    ReceiveRows(static_cast<int>(fieldCount));
    const bool is41 = fsession->protocol41();
    const bool longFlag = (fsession->serverCapabilities & CLIENT_LONG_FLAG) != 0;
    result.reserve(fieldCount);
    for (std::uint32_t i = 0; i < fieldCount; ++i) result.push_back(DecodeFieldInfo(net.Rows(int(i)), is41, longFlag));
  } catch (...) {
    // The ring goes back to one slot whether decoding succeeds or fails.
    net.SetRowCount(1);
    throw;
  }
  net.SetRowCount(1);
  return result;
}

void TMySqlResultSet::Describe(std::span<const std::uint8_t> row, TMySqlBinds& binds) {
  if (FIsPrepared)
    FetchPreparedFields(row, ffields, binds);
  else
    FetchFields(row, binds);
}

bool TMySqlResultSet::Fetch(TMySqlBinds* binds) {
  // This is checked before the argument checks, so a Fetch after the end returns false even with
  // null binds.
  if (feof) return false;
  if (binds == nullptr) throw EMySqlException(CR_NULL_POINTER);
  if (fsession == nullptr) throw EMySqlException(CR_SERVER_GONE_ERROR);
  // A pointer handed out by GCHandleData for the previous row is dropped before a new packet is
  // received.
  ClearGCHandleData();
  TMySqlNet& net = *fsession->net;
  try {
    net.ReceiveRow();
  } catch (const EMySqlException& e) {
    EndAfterError(e);
    throw;
  }
  const std::span<const std::uint8_t> row = net.Packet();
  if (IsEofPacket(row)) {
    // The EOF packet's status is applied, so a SERVER_MORE_RESULTS_EXISTS flag in it reaches the
    // session before the session turns ready for the next command.
    fsession->ReadStatus();
    net.SetEof();
    fsession->status = msReady;
    frowBuffer = nullptr;
    feof = true;
    return false;
  }
  // frowBuffer points into the ring and is what GCHandleData later returns.
  frowBuffer = row.data();
  try {
    Describe(row, *binds);
  } catch (const EMySqlException& e) {
    EndAfterError(e);
    throw;
  }
  return true;
}

// An error packet ends the whole reply: whatever the column packet said about
// more results is stale, and the session is ready for its next command. A row
// this client could not read leaves the rest of the rows, which are drained;
// a failed stream leaves the connection unusable.
void TMySqlResultSet::EndAfterError(const EMySqlException& e) {
  feof = true;
  frowBuffer = nullptr;
  if (e.IsServerError()) {
    fsession->serverStatus &= ~SERVER_MORE_RESULTS_EXISTS;
    fsession->status = msReady;
    return;
  }
  // A failure other than a malformed row, such as a broken stream, makes no attempt to read
  // further.
  if (e.ErrorCode() != CR_MALFORMED_PACKET) {
    fsession->status = msReady;
    return;
  }
  try {
    // FreeQuery reads the rest of the rows up to the EOF packet; if that fails too, the session is
    // still left ready.
    fsession->FreeQuery();
  } catch (const EMySqlException&) {
    fsession->status = msReady;
  }
}

bool TMySqlResultSet::ReadRow(TMySqlBinds* binds, int Index) {
  if (binds == nullptr) throw EMySqlException(CR_NULL_POINTER);
  // No packet is received here: the row is described from what the ring already holds.
  std::span<const std::uint8_t> row = fsession->net->Rows(Index);
  frowBuffer = row.data();
  Describe(row, *binds);
  return true;
}

void TMySqlResultSet::SkipRows(int Count) {
  ReceiveRows(Count);
}

void TMySqlResultSet::ClearBuffer() {
  // Drops the row pointer and the definitions, drains unread rows through FreeQuery, then detaches
  // the session; a Fetch before the end then raises CR_SERVER_GONE_ERROR.
  ClearGCHandleData();
  frowBuffer = nullptr;
  ffields.clear();
  if (fsession != nullptr) fsession->FreeQuery();
  fsession = nullptr;
}

const std::uint8_t* TMySqlResultSet::GCHandleData() {
  // Returns the current row's address, which is null after EOF, after an error or after
  // ClearBuffer.
  FGCHandleData = frowBuffer;
  return FGCHandleData;
}

}  // namespace vl
