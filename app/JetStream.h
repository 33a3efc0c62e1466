// The stream in which the Jet reader process hands a database's tables to the
// program: a sequence of frames, each one kind byte and a length.
//
//   frame   := kind:u8  length:u32le  payload[length]
//   'T'     table:  str name, u32le rows, u16le ncols,
//                   ncols x (str name, u8 affinity, u8 memo),
//                   i16le rowKey (-1: none), u16le nindexes,
//                   nindexes x (str name, u16le nkeys, nkeys x u16le column)
//   'R'     row:    ncols x (u32le length | 0xFFFFFFFF for NULL, bytes[length])
//   'W'     the table's rows are complete (empty payload)
//   'E'     the reader failed: str message
//   'Z'     the database is complete (empty payload)
//   str     := u32le length, bytes[length]
//
// Encoding appends to a ByteBuffer; decoding reads bounded spans and raises
// EReadError on anything malformed, never reading past a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ByteBuffer.h"
#include "platform/Exception.h"

namespace vl {

enum class TJetFrameKind : std::uint8_t {
  jfTable = 'T',
  jfRow = 'R',
  jfTableEnd = 'W',
  jfError = 'E',
  jfDone = 'Z',
};

enum class TJetAffinity : std::uint8_t { jaInteger, jaReal, jaText, jaBlob };

struct TJetColumnHead {
  std::string Name;
  TJetAffinity Affinity = TJetAffinity::jaText;
  bool Memo = false;
  bool operator==(const TJetColumnHead&) const = default;
};

struct TJetIndexHead {
  std::string Name;
  std::vector<int> Columns;  // positions in the table's column list
  bool operator==(const TJetIndexHead&) const = default;
};

// A table as the reader announces it before its rows.
// Invariant (after decoding): RowKey and every index column are valid
// positions in Columns, or RowKey is -1.
struct TJetTableHead {
  std::string Name;
  std::uint32_t RowCount = 0;  // the count the file records, not a promise
  std::vector<TJetColumnHead> Columns;
  int RowKey = -1;  // a one-column integer primary key
  std::vector<TJetIndexHead> Indexes;
  bool operator==(const TJetTableHead&) const = default;
};

struct TJetFrame {
  TJetFrameKind Kind;
  std::span<const std::uint8_t> Payload;
  std::size_t Size;  // header and payload
};

// The largest payload a frame may announce; more is a damaged stream.
inline constexpr std::uint32_t kJetMaxFrame = 64u << 20;
inline constexpr std::size_t kJetFrameHeader = 5;

// The first frame of `bytes`, or nothing while it is incomplete. Raises
// EReadError for an unknown kind or an oversized length.
std::optional<TJetFrame> NextJetFrame(std::span<const std::uint8_t> bytes);

void AppendJetFrame(ByteBuffer& out, TJetFrameKind kind, std::span<const std::uint8_t> payload);
// The payloads of each kind.
void EncodeJetTable(ByteBuffer& out, const TJetTableHead& head);
TJetTableHead DecodeJetTable(std::span<const std::uint8_t> payload);
// One row: values[c] is nullptr for NULL, else lengths[c] bytes.
void EncodeJetRow(ByteBuffer& out, const std::vector<const char*>& values, const std::vector<int>& lengths);
// Fills values / lengths (resized to `columns`) with views into `payload`.
void DecodeJetRow(std::span<const std::uint8_t> payload, std::size_t columns, std::vector<const char*>& values,
                  std::vector<int>& lengths);
void EncodeJetText(ByteBuffer& out, const std::string& text);
std::string DecodeJetText(std::span<const std::uint8_t> payload);

}  // namespace vl
