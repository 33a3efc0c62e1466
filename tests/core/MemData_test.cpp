// Record layout, field lookup and name resolution, single-value access,
// variants, and the complex values a record points to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "core/MemRecordList.h"

using namespace vl;

namespace {

// One column of the local result: length matters only to sized types such as strings and bytes,
// and a calculated kind keeps the column out of the stored record.
struct Column {
  String name;
  TDataType type;
  std::uint16_t length = 0;
  TFieldDescKind kind = fdkData;
};

// A local container whose columns come from a list, the way a provider
// describes a result.
class TLocalData : public TMemData {
 public:
  // Fields exist as soon as the object is built, so the field list is built here from FColumns,
  // which the member initializers have already filled.
  explicit TLocalData(std::vector<Column> columns, bool convertEOL = false)
      : FColumns(std::move(columns)), FConvertEOL(convertEOL) {
    InitFields();
  }
  // Field numbers are 1-based and count only stored columns: for id, c1 (calculated), c2
  // (calculated), id gets 1 and both calculated fields keep the default number. Each size comes
  // from GetBufferSize, so the layout sees the same sizes that BufferSizes checks.
  void CreateFieldDescs() override {
    std::uint16_t no = 0;
    for (const auto& c : FColumns) {
      TFieldDesc* f = CreateFieldDesc();
      f->FName = c.name;
      f->SetDataType(c.type);
      f->FLength = c.length;
      f->FFieldDescKind = c.kind;
      if (c.kind != fdkCalculated) f->FFieldNo = ++no;
      f->FSize = GetBufferSize(c.type, c.length);
      Fields().Add(f);
    }
  }
  // When true, reads turn a lone line feed into carriage return plus line feed, as
  // EndOfLineConversionOnRead shows.
  bool NeedConvertEOL() const override { return FConvertEOL; }
  void SetRequireEmptyStrToNull(bool v) { FRequireEmptyStrToNull = v; }

 private:
  std::vector<Column> FColumns;
  bool FConvertEOL;
};

// A record buffer that releases its complex values at the end of a test.
struct Record {
  // The container that made the buffer, kept so the destructor can release its complex values.
  TData& data;
  std::unique_ptr<std::uint8_t[]> buf;
  // The whole record, indicators included, is zeroed before InitRecord. With withComplex false the
  // reference slots stay empty, which GetBlobErrors uses to reach the missing-object error.
  explicit Record(TData& d, bool withComplex = true) : data(d), buf(d.AllocRecBuf()) {
    std::memset(buf.get(), 0, std::size_t(d.RecordSize()));
    d.InitRecord(buf.get());
    if (withComplex) d.CreateComplexFields(buf.get(), true);
  }
  ~Record() { data.FreeComplexFields(buf.get(), true); }
  std::uint8_t* get() const { return buf.get(); }
};

}  // namespace

// Sizes follow the field length: a string of 10 takes 11 (terminator), a wide string 22, fixed
// bytes 16 take 17, and var bytes 16 take 18 for a two-byte count. dtGuid takes 39: the 38
// characters of braced text plus a terminator. Every dtExt*, blob, memo, variant and cursor type
// takes one pointer-sized slot whatever its length, so dtExtString of 50 is still ref.
TEST(DataTypes, BufferSizes) {
  // Pointer size, so the reference-slot cases hold on 32- and 64-bit builds alike.
  const std::int32_t ref = std::int32_t(sizeof(void*));
  struct Case {
    TDataType type;
    std::int32_t length, size;
  } cases[] = {
      {dtString, 10, 11},  {dtWideString, 10, 22}, {dtInt8, 0, 2},       {dtUInt8, 0, 2},      {dtInt16, 0, 2},
      {dtInt32, 0, 4},     {dtInt64, 0, 8},        {dtUInt32, 0, 4},     {dtSingle, 0, 4},     {dtFloat, 0, 8},
      {dtExtended, 0, 10}, {dtBCD, 0, 8},          {dtFMTBCD, 0, 34},    {dtDate, 0, 8},       {dtSQLTimeStamp, 0, 16},
      {dtSQLTimeStampOffset, 0, 20}, {dtBoolean, 0, 2}, {dtBytes, 16, 17}, {dtVarBytes, 16, 18}, {dtGuid, 0, 39},
      {dtExtString, 50, ref}, {dtExtWideString, 0, ref}, {dtExtVarBytes, 0, ref}, {dtBlob, 0, ref},
      {dtMemo, 0, ref},    {dtWideMemo, 0, ref},   {dtVariant, 0, ref},  {dtCursor, 0, ref},   {dtUnknown, 0, 4},
      {dtXML, 0, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(GetBufferSize(c.type, c.length), c.size) << c.type;
}

// Fields follow each other in column order; only a wide string is moved to an even offset (the
// float at 38 and the boolean at 43 are not aligned). One indicator byte per field follows the
// data, and the record size is rounded up to even: 45 + 4 = 49 becomes 50.
TEST(RecordLayout, OffsetsIndicatorsAndRecordSize) {
  // Expected values worked out by hand for 8-byte reference slots.
  struct Case {
    std::vector<Column> columns;
    std::vector<std::int32_t> offsets;
    std::int32_t dataSize, recordSize;
  } cases[] = {
      // 4 + 11 = 15, pad to 16, 22 bytes, then the double at 38; 4 indicators.
      {{{u"i", dtInt32}, {u"s", dtString, 10}, {u"w", dtWideString, 10}, {u"f", dtFloat}}, {0, 4, 16, 38}, 46, 50},
      // 2 + 2 + 39 + 2 = 45, 4 indicators = 49, rounded to 50.
      {{{u"a", dtInt8}, {u"b", dtUInt8}, {u"g", dtGuid}, {u"t", dtBoolean}}, {0, 2, 4, 43}, 45, 50},
      {{{u"e", dtExtString, 40}, {u"b", dtBlob}, {u"v", dtVariant}, {u"l", dtInt64}}, {0, 8, 16, 24}, 32, 36},
      // 3 bytes of string, one pad byte before the wide string.
      {{{u"s", dtString, 2}, {u"w", dtWideString, 1}}, {0, 4}, 8, 10},
      {{{u"s", dtString, 1}, {u"w", dtWideString, 3}}, {0, 2}, 10, 12},
  };
  // Each case builds a fresh container, so no layout carries over from the previous one.
  for (auto& c : cases) {
    TLocalData d(c.columns);
    EXPECT_EQ(d.DataSize(), c.dataSize);
    EXPECT_EQ(d.RecordSize(), c.recordSize);
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      EXPECT_EQ(d.Fields()[i]->FOffset, c.offsets[i]) << i;
      // Field i's indicator sits at DataSize + i, in field order.
      EXPECT_EQ(d.IndicatorOffset(d.Fields()[i]), c.dataSize + std::int32_t(i));
    }
  }
}

// Calculated fields live after the stored record: RecordSize is 6, so c1 starts at 6 and takes 6
// bytes (wide string of 2), and c2 starts at 12 and takes 2, which gives CalcDataSize 8. Their
// indicators follow at 6 + 8 = 14 and 15, so CalcRecordSize is 8 + 2 = 10. FActualFieldNo counts
// the calculated fields alone from 1.
TEST(RecordLayout, CalculatedFieldsFollowTheRecord) {
  TLocalData d({{u"id", dtInt32}, {u"c1", dtWideString, 2, fdkCalculated}, {u"c2", dtInt16, 0, fdkCalculated}});
  EXPECT_EQ(d.DataSize(), 4);
  EXPECT_EQ(d.RecordSize(), 6);  // 4 + 1 indicator, rounded up
  TFieldDesc* c1 = d.Fields()[1];
  TFieldDesc* c2 = d.Fields()[2];
  EXPECT_EQ(c1->FOffset, 6);
  EXPECT_EQ(c2->FOffset, 12);
  EXPECT_EQ(c1->FActualFieldNo, 1);
  EXPECT_EQ(c2->FActualFieldNo, 2);
  EXPECT_EQ(d.CalcDataSize(), 8);
  EXPECT_EQ(d.CalcRecordSize(), 10);
  EXPECT_EQ(d.IndicatorOffset(c1), 14);
  EXPECT_EQ(d.IndicatorOffset(c2), 15);
}

// Names are compared without case and get a suffix counted per base name, starting at 1; a
// suffixed name already present is skipped (the third case gives ID_2, not ID_1). An empty name
// becomes _0 in both cases shown.
TEST(FieldNames, DuplicatesAndEmptyNamesBecomeUnique) {
  struct Case {
    std::vector<String> in, out;
  } cases[] = {
      {{u"ID", u"ID", u"ID"}, {u"ID", u"ID_1", u"ID_2"}},
      {{u""}, {u"_0"}},
      {{u"a", u"A", u"b"}, {u"a", u"A_1", u"b"}},
      {{u"ID", u"", u"ID", u"X", u"id"}, {u"ID", u"_0", u"ID_1", u"X", u"id_2"}},
      {{u"ID_1", u"ID", u"ID"}, {u"ID_1", u"ID", u"ID_2"}},  // an existing name is skipped
  };
  for (const auto& c : cases) {
    std::vector<Column> cols;
    for (const auto& n : c.in) cols.push_back({n, dtInt32});
    TLocalData d(cols);
    for (std::size_t i = 0; i < c.out.size(); ++i) EXPECT_EQ(d.Fields()[i]->FName, c.out[i]) << i;
  }
}

// FindField ignores case and also matches FActualName, so AGE_COL finds the Age field. It returns
// null when nothing matches, while FieldByName throws.
TEST(FieldNames, FindFieldAndFieldByName) {
  TLocalData d({{u"Name", dtString, 10}, {u"Age", dtInt32}});
  d.Fields()[1]->FActualName = u"age_col";
  EXPECT_EQ(d.FindField(u"NAME"), d.Fields()[0]);
  EXPECT_EQ(d.FindField(u"AGE_COL"), d.Fields()[1]);
  EXPECT_EQ(d.FindField(u"nope"), nullptr);
  try {
    d.FieldByName(u"Nope");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Field Nope not found");
  }
}

// Writes are cut to the field length: "abcdefgh" in a 5-character string reads back as "abcde",
// and a 4-character wide string keeps only the first 4 characters.
TEST(FieldValues, StringsAreCutTrimmedAndConverted) {
  TLocalData d({{u"s", dtString, 5}, {u"e", dtExtString, 20}, {u"w", dtWideString, 4}, {u"x", dtExtWideString, 9}});
  Record r(d);
  TFieldDesc* s = d.Fields()[0];
  TFieldDesc* e = d.Fields()[1];
  TFieldDesc* w = d.Fields()[2];
  TFieldDesc* x = d.Fields()[3];
  char out[32];
  char16_t wout[32];
  bool blank;
  d.PutField(s, r.get(), "abcdefgh");
  d.GetField(s, r.get(), out, false, blank);
  EXPECT_FALSE(blank);
  EXPECT_STREQ(out, "abcde");
  d.PutField(e, r.get(), "hello");
  // Taken before the second write, so the test can see that the replaced heap buffer was released.
  void* first = TData::GetRefSlot(r.get() + e->FOffset);
  d.PutField(e, r.get(), "a longer text");  // the previous heap buffer goes back
  EXPECT_EQ(TStringHeap::RefWord(first), RefFree);
  d.GetField(e, r.get(), out, false, blank);
  EXPECT_STREQ(out, "a longer text");
  d.PutField(w, r.get(), u"“x”—more");
  d.GetField(w, r.get(), wout, false, blank);
  EXPECT_EQ(String(wout), u"“x”—");
  d.PutField(x, r.get(), u"–dash–");
  d.GetField(x, r.get(), wout, false, blank);
  EXPECT_EQ(String(wout), u"–dash–");

  // Trimming of fixed fields is tested on this field only after it is marked fixed; the trim
  // options act on reads and leave the stored bytes as they are.
  s->FFixed = true;
  d.PutField(s, r.get(), "ab   ");
  d.GetField(s, r.get(), out, false, blank);
  EXPECT_STREQ(out, "ab   ");
  d.SetTrimFixedChar(true);
  d.GetField(s, r.get(), out, false, blank);
  EXPECT_STREQ(out, "ab");
  // The extended string is variable-length, so SetTrimFixedChar leaves it alone and only
  // SetTrimVarChar trims it.
  d.PutField(e, r.get(), "cd  ");
  d.GetField(e, r.get(), out, false, blank);
  EXPECT_STREQ(out, "cd  ");  // variable length: kept
  d.SetTrimVarChar(true);
  d.GetField(e, r.get(), out, false, blank);
  EXPECT_STREQ(out, "cd");
}

// With conversion on, each lone line feed gains a carriage return, and a pair already present is
// not doubled: "a\nb\r\nc" reads as "a\r\nb\r\nc".
TEST(FieldValues, EndOfLineConversionOnRead) {
  TLocalData d({{u"s", dtString, 10}, {u"w", dtWideString, 10}}, true);
  Record r(d);
  char out[16];
  char16_t wout[16];
  bool blank;
  d.PutField(d.Fields()[0], r.get(), "a\nb\r\nc");
  d.GetField(d.Fields()[0], r.get(), out, false, blank);
  EXPECT_STREQ(out, "a\r\nb\r\nc");
  d.PutField(d.Fields()[1], r.get(), u"a\nb");
  d.GetField(d.Fields()[1], r.get(), wout, false, blank);
  EXPECT_EQ(String(wout), u"a\r\nb");
}

// An empty string stays non-null by default. After SetSetEmptyStrToNull it nulls both the fixed
// and the extended string field, and writing a null pointer nulls any field.
TEST(FieldValues, EmptyStringsAndMissingValuesBecomeNull) {
  TLocalData d({{u"s", dtString, 5}, {u"e", dtExtString, 5}, {u"i", dtInt32}});
  Record r(d);
  bool blank;
  d.PutField(d.Fields()[0], r.get(), "");
  EXPECT_FALSE(d.GetNull(d.Fields()[0], r.get()));
  d.SetSetEmptyStrToNull(true);
  d.PutField(d.Fields()[0], r.get(), "");
  EXPECT_TRUE(d.GetNull(d.Fields()[0], r.get()));
  d.PutField(d.Fields()[1], r.get(), "");
  EXPECT_TRUE(d.GetNull(d.Fields()[1], r.get()));
  std::int32_t v = 7;
  d.PutField(d.Fields()[2], r.get(), &v);
  d.PutField(d.Fields()[2], r.get(), nullptr);
  d.GetField(d.Fields()[2], r.get(), &v, false, blank);
  EXPECT_TRUE(blank);
}

TEST(FieldValues, DoublesRoundToTheFieldScale) {
  struct Case {
    double in;
    int scale;
    bool database;
    double out;
  } cases[] = {{1.25, 1, false, 1.3}, {-1.25, 1, false, -1.3}, {1.25, 0, false, 1.25}, {1.25, 1, true, 1.25},
               {0.125, 2, false, 0.13}, {2.5, 0, false, 2.5},   {0.0, 3, false, 0.0},  {1e300, 2, false, 1e300}};
  TLocalData d({{u"f", dtFloat}});
  Record r(d);
  for (const auto& c : cases) {
    // The same field and record are reused, with only the scale changing from case to case.
    d.Fields()[0]->FScale = std::uint16_t(c.scale);
    d.PutField(d.Fields()[0], r.get(), &c.in, false, c.database);
    double v;
    bool blank;
    d.GetField(d.Fields()[0], r.get(), &v, false, blank);
    EXPECT_DOUBLE_EQ(v, c.out) << c.in << " scale " << c.scale;
  }
}

// The user layer passes days and milliseconds counted from an earlier origin. Storage keeps a
// double of days offset by 693594, with the time as a fraction of 86400000 ms.
TEST(FieldValues, DatesInTheUserLayerFormats) {
  TLocalData d({{u"d", dtDate}, {u"t", dtTime}, {u"dt", dtDateTime}});
  Record r(d);
  // Reads the raw 8 stored bytes, which shows the storage format without going back through
  // GetField.
  auto stored = [&](int i) {
    double v;
    std::memcpy(&v, r.get() + d.Fields()[i]->FOffset, 8);
    return v;
  };
  std::int32_t day = 693594 + 36526;  // 2000-01-01
  d.PutField(d.Fields()[0], r.get(), &day);
  EXPECT_DOUBLE_EQ(stored(0), 36526.0);
  std::int32_t ms = 43200000;
  d.PutField(d.Fields()[1], r.get(), &ms);
  EXPECT_DOUBLE_EQ(stored(1), 0.5);
  struct Case {
    double ms, value;
  } cases[] = {{730120.0 * 86400000 + 43200000, 36526.5}, {693593.0 * 86400000 + 21600000, -1.25}};
  for (const auto& c : cases) {
    d.PutField(d.Fields()[2], r.get(), &c.ms);
    EXPECT_DOUBLE_EQ(stored(2), c.value);
    double back;
    bool blank;
    d.GetField(d.Fields()[2], r.get(), &back, false, blank);
    EXPECT_DOUBLE_EQ(back, c.ms);
  }
  std::int32_t dayBack, msBack;
  bool blank;
  d.GetField(d.Fields()[0], r.get(), &dayBack, false, blank);
  d.GetField(d.Fields()[1], r.get(), &msBack, false, blank);
  EXPECT_EQ(dayBack, day);
  EXPECT_EQ(msBack, ms);
}

// The first two source bytes are a count. A count of 9 is cut to the 4 bytes the var-bytes field
// holds, giving {1, 2, 3, 4}. The extended field reads back count and data byte for byte.
TEST(FieldValues, BytesAreBoundedByTheField) {
  TLocalData d({{u"b", dtBytes, 4}, {u"v", dtVarBytes, 4}, {u"x", dtExtVarBytes, 0}});
  Record r(d);
  std::uint8_t src[10] = {9, 0, 1, 2, 3, 4, 5, 6, 7, 8};  // count word 9 is more than the 4-byte field holds
  d.PutField(d.Fields()[1], r.get(), src);
  Variant v;
  d.GetFieldAsVariant(d.Fields()[1], r.get(), v);
  EXPECT_EQ(v.AsBytes(), (Bytes{1, 2, 3, 4}));
  std::uint8_t ext[5] = {3, 0, 7, 8, 9};
  d.PutField(d.Fields()[2], r.get(), ext);
  std::uint8_t out[5] = {};
  bool blank;
  d.GetField(d.Fields()[2], r.get(), out, false, blank);
  EXPECT_EQ(std::memcmp(out, ext, 5), 0);
}

// The 0xEE fill shows that InitRecord itself clears every data byte and sets every indicator to 1
// (null), rather than relying on a zeroed buffer.
TEST(FieldValues, InitRecordZeroFillsAndSetsEveryFieldNull) {
  TLocalData d({{u"i", dtInt32}, {u"e", dtExtString, 5}, {u"b", dtBlob}});
  std::unique_ptr<std::uint8_t[]> buf(d.AllocRecBuf());
  std::memset(buf.get(), 0xEE, std::size_t(d.RecordSize()));
  d.InitRecord(buf.get());
  for (std::int32_t i = 0; i < d.DataSize(); ++i) EXPECT_EQ(buf[i], 0) << i;
  for (TFieldDesc* f : d.Fields()) EXPECT_EQ(buf[d.IndicatorOffset(f)], 1);
}

// g++ 12 at -O2 and above reports the strings of this table's brace-built
// columns as maybe uninitialized (a false positive of its flow analysis).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(Variants, RoundTripByType) {
  // The ANSI code page is fixed so the non-ASCII characters in the string and memo cases convert
  // the same way on any machine.
  SetAnsiCodePage(1252);
  struct Case {
    Column column;
    Variant value;
  } cases[] = {
      {{u"i8", dtInt8}, Variant(std::int32_t(-5))},
      {{u"u8", dtUInt8}, Variant(std::int32_t(200))},
      {{u"i16", dtInt16}, Variant(std::int32_t(-30000))},
      {{u"u16", dtUInt16}, Variant(std::int32_t(60000))},
      {{u"i32", dtInt32}, Variant(std::int32_t(-2000000000))},
      {{u"u32", dtUInt32}, Variant(std::int64_t(4000000000))},
      {{u"i64", dtInt64}, Variant(std::int64_t(-9000000000000000000))},
      {{u"u64", dtUInt64}, Variant(std::uint64_t(18000000000000000000u))},
      {{u"sg", dtSingle}, Variant(1.5)},
      {{u"fl", dtFloat}, Variant(2.75)},
      {{u"cu", dtCurrency}, Variant(3.5)},
      {{u"bcd", dtBCD}, Variant(Currency{123456})},
      {{u"dt", dtDateTime}, Variant(DateTime{36526.25})},
      {{u"bo", dtBoolean}, Variant(true)},
      {{u"by", dtBytes, 3}, Variant(Bytes{1, 2, 3})},
      {{u"vb", dtVarBytes, 8}, Variant(Bytes{4, 5})},
      {{u"xb", dtExtVarBytes}, Variant(Bytes{6, 7, 8})},
      {{u"s", dtString, 20}, Variant(String(u"“aspas” – ç"))},
      {{u"es", dtExtString}, Variant(String(u"ext — text"))},
      {{u"w", dtWideString, 20}, Variant(String(u"日本 “x”"))},
      {{u"ew", dtExtWideString}, Variant(String(u"wide ext"))},
      {{u"g", dtGuid}, Variant(String(u"{F19D8C39-5558-3849-A652-87CEE0C6DA7E}"))},
      {{u"m", dtMemo}, Variant(String(u"memo “text”"))},
      {{u"wm", dtWideMemo}, Variant(String(u"wide memo 日本"))},
      {{u"bl", dtBlob}, Variant(Bytes{0, 1, 255})},
      {{u"va", dtVariant}, Variant(String(u"inside"))},
  };
  std::vector<Column> cols;
  for (const auto& c : cases) cols.push_back(c.column);
  TLocalData d(cols);
  Record r(d);
  // Columns were pushed in case order, so field i belongs to case i.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TFieldDesc* f = d.Fields()[i];
    d.PutFieldAsVariant(f, r.get(), cases[i].value);
    Variant back;
    d.GetFieldAsVariant(f, r.get(), back);
    EXPECT_EQ(back, cases[i].value) << StringToUtf8(f->FName);
  }
  // Writing Null must read back as null for every type in the table, complex types included.
  for (TFieldDesc* f : d.Fields()) {
    d.PutFieldAsVariant(f, r.get(), Variant::Null());
    Variant back;
    d.GetFieldAsVariant(f, r.get(), back);
    EXPECT_TRUE(back.IsNull()) << StringToUtf8(f->FName);
  }
}

#pragma GCC diagnostic pop

// Text that is not a GUID is stored as the all-zero GUID instead of raising an error.
TEST(Variants, InvalidGuidTextAndUnsupportedTypes) {
  TLocalData d({{u"g", dtGuid}, {u"u", dtUnknown}});
  Record r(d);
  d.PutFieldAsVariant(d.Fields()[0], r.get(), Variant(String(u"not a guid")));
  Variant v;
  d.GetFieldAsVariant(d.Fields()[0], r.get(), v);
  EXPECT_EQ(v.AsString(), u"{00000000-0000-0000-0000-000000000000}");
  // Clearing the indicator by hand makes the field non-null, so the read reaches the type
  // conversion and throws instead of returning null.
  r.get()[d.IndicatorOffset(d.Fields()[1])] = 0;
  try {
    d.GetFieldAsVariant(d.Fields()[1], r.get(), v);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Cannot convert type 0");
  }
}

// Writing blob content does not touch the indicator, which stays 1; GetNull looks at the blob,
// answers false and updates the indicator to 0. SetNull true also empties the blob.
TEST(Blobs, NullIndicatorFollowsTheBlobContent) {
  TLocalData d({{u"i", dtInt32}, {u"b", dtMemo}});
  Record r(d);
  TFieldDesc* b = d.Fields()[1];
  EXPECT_TRUE(d.GetNull(b, r.get()));
  TBlob* blob = d.GetBlob(b, r.get());
  blob->SetAsAnsiString("data");
  EXPECT_EQ(r.get()[d.IndicatorOffset(b)], 1);
  EXPECT_FALSE(d.GetNull(b, r.get()));
  EXPECT_EQ(r.get()[d.IndicatorOffset(b)], 0);
  d.SetNull(b, r.get(), true);
  EXPECT_EQ(blob->Size(), 0u);
  EXPECT_TRUE(d.GetNull(b, r.get()));
}

// Record is built without complex values, so the blob slot is empty and GetBlob reports the field
// by name and index instead of returning null.
TEST(Blobs, GetBlobErrors) {
  TLocalData d({{u"i", dtInt32}, {u"b", dtBlob}});
  Record r(d, false);
  try {
    d.GetBlob(d.Fields()[0], r.get());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Field is not BLOB");
  }
  try {
    d.GetBlob(d.Fields()[1], r.get());
    FAIL();
  } catch (const EInternalError& e) {
    EXPECT_EQ(e.Message(), u"Object for field b (1) = nil");
  }
}

// The last argument picks the wide view of the data. A memo written as UTF-16 is stored as ANSI,
// and the wide view reports twice the character count. In the wide view, offset 2 with count 4
// reads characters 1 and 2, "a”", and an odd byte offset throws. A wide memo written from ANSI
// bytes reports the ANSI length in the ANSI view.
TEST(Blobs, ReadAndWriteInTheOtherEncoding) {
  SetAnsiCodePage(1252);
  TLocalData d({{u"m", dtMemo}, {u"w", dtWideMemo}});
  Record r(d);
  TFieldDesc* m = d.Fields()[0];
  TFieldDesc* w = d.Fields()[1];
  const String text = u"“a” – b";
  d.WriteBlob(m, r.get(), 0, std::uint32_t(text.size() * 2), text.data(), true);
  EXPECT_EQ(d.GetBlob(m, r.get())->AsAnsiString(), StringToAnsi(text));
  EXPECT_EQ(d.GetBlobSize(m, r.get(), false, true), text.size() * 2);
  String back(text.size(), u'\0');
  // Count 0 reads the whole blob from the offset.
  EXPECT_EQ(d.ReadBlob(m, r.get(), 0, 0, back.data(), false, true), text.size() * 2);
  EXPECT_EQ(back, text);
  char16_t two[2];
  EXPECT_EQ(d.ReadBlob(m, r.get(), 2, 4, two, false, true), 4u);
  EXPECT_EQ(String(two, 2), u"a”");
  EXPECT_THROW(d.ReadBlob(m, r.get(), 1, 2, two, false, true), Exception);

  AnsiString a = StringToAnsi(text);
  d.WriteBlob(w, r.get(), 0, std::uint32_t(a.size()), a.data(), false);
  EXPECT_EQ(d.GetBlob(w, r.get())->AsWideString(), text);
  EXPECT_EQ(d.GetBlobSize(w, r.get(), false, false), a.size());
  std::string part(3, '\0');
  EXPECT_EQ(d.ReadBlob(w, r.get(), 1, 3, part.data(), false, false), 3u);
  EXPECT_EQ(part, a.substr(1, 3));
}

// After a raw copy, AddRefComplexFields makes the second buffer another holder: blob and variant
// counts become 2, and the string's reference word goes from RefNull to RefNull + 1.
// FreeComplexFields on that copy undoes each step.
TEST(ComplexValues, ReferencesAreSharedCopiedAndReleased) {
  TLocalData d({{u"e", dtExtString, 10}, {u"v", dtVariant}, {u"b", dtBlob}});
  TFieldDesc* e = d.Fields()[0];
  TFieldDesc* v = d.Fields()[1];
  TFieldDesc* b = d.Fields()[2];
  Record r1(d);
  d.PutField(e, r1.get(), "text");
  d.PutFieldAsVariant(v, r1.get(), Variant(std::int32_t(5)));
  auto* blob = static_cast<TBlob*>(TData::GetRefSlot(r1.get() + b->FOffset));
  auto* var = static_cast<TVariantObject*>(TData::GetRefSlot(r1.get() + v->FOffset));
  void* str = TData::GetRefSlot(r1.get() + e->FOffset);
  EXPECT_TRUE(blob->RollbackEnabled());

  // A second holder of the same values.
  std::unique_ptr<std::uint8_t[]> r2(d.AllocRecBuf());
  std::memcpy(r2.get(), r1.get(), std::size_t(d.RecordSize()));
  d.AddRefComplexFields(r2.get(), false);
  EXPECT_EQ(blob->RefCount(), 2);
  EXPECT_EQ(var->RefCount(), 2);
  EXPECT_EQ(TStringHeap::RefWord(str), RefNull + 1);
  d.FreeComplexFields(r2.get(), true);
  EXPECT_EQ(blob->RefCount(), 1);
  EXPECT_EQ(TStringHeap::RefWord(str), RefNull);

  // A copy: strings and variants duplicated, blobs shared.
  std::unique_ptr<std::uint8_t[]> r3(d.AllocRecBuf());
  std::memcpy(r3.get(), r1.get(), std::size_t(d.RecordSize()));
  // CopyComplexFields gives the copy its own string and variant but keeps pointing at the same
  // blob.
  d.CopyComplexFields(r1.get(), r3.get(), false);
  EXPECT_NE(TData::GetRefSlot(r3.get() + e->FOffset), str);
  EXPECT_NE(TData::GetRefSlot(r3.get() + v->FOffset), var);
  EXPECT_EQ(TData::GetRefSlot(r3.get() + b->FOffset), blob);
  char out[8];
  bool blank;
  d.GetField(e, r3.get(), out, false, blank);
  EXPECT_STREQ(out, "text");
  Variant copied;
  d.GetFieldAsVariant(v, r3.get(), copied);
  EXPECT_EQ(copied, Variant(std::int32_t(5)));
  d.FreeComplexFields(r3.get(), false);
}

// Values of the appended record belong to the record list. Cancel brings back the text and memo as
// they were before EditRecord; Post keeps the new values and leaves the blob with nothing to roll
// back.
TEST(ComplexValues, EditPostAndCancelKeepOneOwnerPerValue) {
  TLocalData d({{u"id", dtInt32}, {u"e", dtExtString, 10}, {u"m", dtMemo}});
  d.Open();
  TFieldDesc* id = d.Fields()[0];
  TFieldDesc* e = d.Fields()[1];
  TFieldDesc* m = d.Fields()[2];
  {
    Record r(d);
    std::int32_t one = 1;
    d.PutField(id, r.get(), &one);
    d.PutField(e, r.get(), "first");
    d.GetBlob(m, r.get())->SetAsAnsiString("memo 1");
    d.AppendRecord(r.get());
    // Zeroing also empties the reference slots, so the Record destructor finds nothing to release.
    std::memset(r.get(), 0, std::size_t(d.RecordSize()));  // the record now owns the values
  }
  std::unique_ptr<std::uint8_t[]> edit(d.AllocRecBuf());
  d.SetToBegin();
  d.GetNextRecord(edit.get());
  d.EditRecord(edit.get());
  d.PutField(e, edit.get(), "second");
  d.GetBlob(m, edit.get())->SetAsAnsiString("memo 2");
  d.CancelRecord(edit.get());
  // GetRecord rereads the current record, so the checks see what the list holds and not the edit
  // buffer's leftovers.
  d.GetRecord(edit.get());
  char out[16];
  bool blank;
  d.GetField(e, edit.get(), out, false, blank);
  EXPECT_STREQ(out, "first");
  EXPECT_EQ(d.GetBlob(m, edit.get())->AsAnsiString(), "memo 1");

  d.EditRecord(edit.get());
  d.PutField(e, edit.get(), "third");
  d.GetBlob(m, edit.get())->SetAsAnsiString("memo 3");
  d.PostRecord(edit.get());
  d.GetRecord(edit.get());
  d.GetField(e, edit.get(), out, false, blank);
  EXPECT_STREQ(out, "third");
  EXPECT_EQ(d.GetBlob(m, edit.get())->AsAnsiString(), "memo 3");
  EXPECT_FALSE(d.GetBlob(m, edit.get())->CanRollback());
  d.Close();
}
