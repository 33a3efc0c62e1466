// A TMemData with columns chosen by the test, and helpers to add and read
// rows through variants.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/MemRecordList.h"

namespace vl::test {

struct TColumn {
  const char16_t* Name;
  TDataType Type;
  std::uint16_t Length = 0;
  TFieldDescKind Kind = fdkData;
};

class TMemTable : public TMemData {
 public:
  explicit TMemTable(std::vector<TColumn> columns) : FColumns(std::move(columns)) {
    InitFields();
    Open();
  }

  void CreateFieldDescs() override {
    for (const TColumn& c : FColumns) {
      TFieldDesc* f = CreateFieldDesc();
      f->FName = c.Name;
      f->SetDataType(c.Type);
      f->FLength = c.Length;
      f->FFieldDescKind = c.Kind;
      Fields().Add(f);
    }
  }

  // A new record buffer with the given values (Null for a missing one).
  std::unique_ptr<std::uint8_t[]> Record(const std::vector<Variant>& values) {
    std::unique_ptr<std::uint8_t[]> buf(AllocRecBuf());
    InitRecord(buf.get());
    CreateComplexFields(buf.get(), true);
    for (std::size_t i = 0; i < values.size() && i < Fields().Count(); ++i)
      PutFieldAsVariant(Fields()[i], buf.get(), values[i]);
    return buf;
  }

  void Append(const std::vector<Variant>& values) { AppendRecord(Record(values).get()); }
  void Insert(const std::vector<Variant>& values) { InsertRecord(Record(values).get()); }

  // Edits the current record the way the user layer does: the edit buffer
  // keeps the old values' references, the stored record gets copies.
  void Update(const std::vector<std::pair<std::size_t, Variant>>& changes) {
    std::unique_ptr<std::uint8_t[]> buf(AllocRecBuf());
    GetRecord(buf.get());
    EditRecord(buf.get());
    for (auto& [i, v] : changes) PutFieldAsVariant(Fields()[i], buf.get(), v);
    PostRecord(buf.get());
  }

  Variant Value(std::uint8_t* rec, std::size_t field) {
    Variant v;
    GetFieldAsVariant(Fields()[field], rec, v);
    return v;
  }

  // The values of one column over the visible records, first to last.
  std::vector<Variant> Column(std::size_t field) {
    std::vector<Variant> out;
    std::unique_ptr<std::uint8_t[]> buf(AllocRecBuf());
    SetToBegin();
    for (;;) {
      GetNextRecord(buf.get());
      if (GetEOF()) break;
      out.push_back(Value(buf.get(), field));
    }
    return out;
  }

  // The first column as integers (Null as -1).
  std::vector<int> Ids() {
    std::vector<int> out;
    for (const Variant& v : Column(0)) out.push_back(v.IsNull() ? -1 : v.AsInteger());
    return out;
  }

  // Makes the record whose first column is `id` current.
  void Locate(int id) {
    std::unique_ptr<std::uint8_t[]> buf(AllocRecBuf());
    SetToBegin();
    for (;;) {
      GetNextRecord(buf.get());
      ASSERT_FALSE(GetEOF()) << "no record " << id;
      Variant v = Value(buf.get(), 0);
      if (!v.IsNull() && v.AsInteger() == id) return;
    }
  }

  // Visible record numbers, first to last.
  std::vector<int> RecordNumbers() {
    std::vector<int> out;
    SetToBegin();
    for (;;) {
      GetNextRecord(nullptr);
      if (GetEOF()) break;
      out.push_back(GetRecordNo());
    }
    return out;
  }

 private:
  std::vector<TColumn> FColumns;
};

inline Variant I(std::int32_t v) { return Variant(v); }
inline Variant Str(const char* utf8) { return Variant(S(utf8)); }
inline const Variant Nul = Variant::Null();

}  // namespace vl::test
