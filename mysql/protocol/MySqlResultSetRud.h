// Unit MySqlResultSetRud: what follows a result-set header — the column
// definitions (4.1 and pre-4.1 layouts), text and binary rows described in
// place inside the packet layer's ring, and the EOF packet ending each list.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "mysql/protocol/MyCallRud.h"
#include "mysql/protocol/MySqlBindRud.h"
#include "mysql/protocol/MySqlErrorsRud.h"
#include "mysql/protocol/MySqlPacketsRud.h"

namespace vl {

class TMySqlSession;

// Describes a text row: one length-prefixed value per item of binds. A value
// that would run past the row, the prefix 255 and columns beyond the row's
// end raise 2027.
void FetchFields(std::span<const std::uint8_t> row, TMySqlBinds& binds);
// Describes a binary (prepared statement) row of fieldCount columns of the
// given types: header byte, NULL bitmap from bit 2, then the values.
void FetchPreparedFields(std::span<const std::uint8_t> row, const std::vector<TMySqlFieldInfo>& fields,
                         TMySqlBinds& binds);
// Decodes one column definition packet (7 items in the 4.1 layout, 5 before).
TMySqlFieldInfo DecodeFieldInfo(std::span<const std::uint8_t> packet, bool protocol41, bool longFlag);

// The rows of one result.
// Invariants: FBinds has ffieldCount items; fsession is null only after
// DetachSession or ClearBuffer, and then no row is read; frowBuffer is null or points into
// a ring slot of the session's packet layer; feof is set once the EOF packet
// was read, and no packet is read after it.
class TMySqlResultSet {
 public:
  // Takes the session's column count and definitions.
  explicit TMySqlResultSet(TMySqlSession* session);
  TMySqlResultSet(TMySqlSession* session, std::uint32_t fieldCount, std::vector<TMySqlFieldInfo> fields);
  TMySqlResultSet(const TMySqlResultSet&) = delete;
  TMySqlResultSet& operator=(const TMySqlResultSet&) = delete;
  ~TMySqlResultSet();

  std::vector<TMySqlFieldInfo> ReadFieldsInfo(std::uint32_t fieldCount);
  // Reads the next row into binds; false at the EOF packet.
  bool Fetch(TMySqlBinds* binds);
  // Describes the row held in ring slot Index.
  bool ReadRow(TMySqlBinds* binds, int Index);
  void SkipRows(int Count);
  void ClearBuffer();
  const std::uint8_t* GCHandleData();
  void ClearGCHandleData() { FGCHandleData = nullptr; }

  TMySqlSession* Session() const { return fsession; }
  // The session is going away: the result keeps its definitions only.
  void DetachSession() { fsession = nullptr; }
  std::uint32_t FieldCount() const { return ffieldCount; }
  const std::vector<TMySqlFieldInfo>& Fields() const { return ffields; }
  bool Eof() const { return feof; }
  bool IsPrepared() const { return FIsPrepared; }
  void SetIsPrepared(bool value) { FIsPrepared = value; }
  TMySqlBinds& Binds() { return FBinds; }

 private:
  void ReceiveRows(int Count);
  void Describe(std::span<const std::uint8_t> row, TMySqlBinds& binds);
  void EndAfterError(const EMySqlException& e);

  std::uint32_t ffieldCount = 0;
  const std::uint8_t* frowBuffer = nullptr;
  std::vector<TMySqlFieldInfo> ffields;
  TMySqlSession* fsession = nullptr;
  bool feof = false;
  TMySqlBinds FBinds;
  bool FIsPrepared = false;
  const std::uint8_t* FGCHandleData = nullptr;
};

}  // namespace vl
