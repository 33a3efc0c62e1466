// The data converters as one table of cases: each row converts one value
// from its buffer form and checks the status and what the destination holds
// afterwards ("<unwritten>" when it must be left alone). Below the table,
// the cases that need more than one value: offsets into heap-held values,
// shared blob objects, round trips and the format record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/CRDataConverters.h"
#include "platform/Bcd.h"
#include "platform/Calendar.h"
#include "platform/NumberText.h"

using namespace vl;

namespace {

// Expect value meaning the routine must leave the destination as PrepareDest left it. The Table
// test compares every byte, or, for blob destinations, checks that the blob is still empty.
constexpr char kUnwritten[] = "<unwritten>";
// The destination is filled with this byte before each row, so any byte a routine writes, even a
// zero, shows up as a difference from the snapshot.
constexpr std::uint8_t kSentinel = 0xA5;

// Reads pairs of hexadecimal digits in either case, so "2A00" gives 0x2A, 0x00. A trailing lone
// digit is dropped because the loop needs two characters left.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Writes upper-case digits, two per byte with no separators, so a rendered buffer compares
// directly with the table's hexadecimal text.
std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

// Put and Get copy through memcpy, so a value may sit at any offset in a byte buffer, such as buf
// + 2 after a length prefix, without alignment rules.
template <typename T>
void Put(std::uint8_t* p, T v) { std::memcpy(p, &v, sizeof v); }
template <typename T>
T Get(const std::uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Values in their buffer forms, built from and rendered as readable text:
// numbers as decimal text, dtBCD as the scaled 64-bit integer, dates as the
// day number / milliseconds, time stamps as "y m d h n s ms", Booleans as
// -1 / 0, byte types as hexadecimal, text as UTF-8.
class ConverterTest : public ::testing::Test {
 protected:
  // Pins the decimal point, the '-' date separator and ISO-style formats, so expectations such as
  // "2020-01-01" and "0.1" do not follow the machine's settings. TearDown puts default settings
  // back for the next test.
  void SetUp() override {
    TFormatSettings fs;
    fs.DecimalSeparator = u'.';
    fs.DateSeparator = u'-';
    fs.ShortDateFormat = u"yyyy-mm-dd";
    fs.LongTimeFormat = u"hh:nn:ss";
    SetFormatSettings(fs);
  }
  void TearDown() override {
    // Drops one reference for each object made by NewBlob or by the dtVariant maker. This includes
    // blobs still held by destination slots from the table rows.
    for (TSharedObject* o : FObjects) o->Release();
    SetFormatSettings(TFormatSettings());
  }

  // The blob is recorded in FObjects, so TearDown releases it. The caller gets a pointer but takes
  // no reference of its own.
  TBlob* NewBlob(bool unicode) {
    auto* b = new TBlob(unicode);
    FObjects.push_back(b);
    return b;
  }

  // Fills `buf` with the value; returns the source length to pass.
  std::int32_t MakeValue(TDataType t, const std::string& v, std::uint8_t* buf) {
    // Fixed-size types return 0; only text and byte types return an element count. For example,
    // "abc" as dtString gives 3: the terminator is copied but not counted. A wide string gives its
    // count of UTF-16 units.
    switch (t) {
      // Unsigned types are stored through the signed type of the same width, so "255" for dtUInt8
      // still lands as the byte 0xFF.
      case dtInt8: case dtUInt8: Put(buf, std::int8_t(std::stoll(v))); return 0;
      case dtInt16: case dtUInt16: Put(buf, std::int16_t(std::stoll(v))); return 0;
      case dtInt32: case dtUInt32: Put(buf, std::int32_t(std::stoll(v))); return 0;
      case dtInt64: Put(buf, std::int64_t(std::stoll(v))); return 0;
      case dtUInt64: Put(buf, std::uint64_t(std::stoull(v))); return 0;
      case dtSingle: Put(buf, std::stof(v)); return 0;
      case dtFloat: case dtCurrency: Put(buf, std::stod(v)); return 0;
      // Only the first 10 bytes of the long double are copied into the slot.
      case dtExtended: { long double x = std::stold(v); std::memcpy(buf, &x, 10); return 0; }
      // dtBCD text is already the scaled integer, e.g. "15000" for 1.5, so no decimal parsing
      // happens here.
      case dtBCD: Put(buf, std::int64_t(std::stoll(v))); return 0;
      // A string TryStrToBcd rejects fails the current row through EXPECT_TRUE instead of stopping
      // the whole table loop.
      case dtFMTBCD: { TBcd b; EXPECT_TRUE(TryStrToBcd(v, b)); Put(buf, b); return 0; }
      case dtDate: case dtTime: Put(buf, std::int32_t(std::stoll(v))); return 0;
      case dtDateTime: Put(buf, std::stod(v)); return 0;
      case dtSQLTimeStamp: {
        TSQLTimeStamp ts{};
        int y, m, d, h, n, s, ms;
        EXPECT_EQ(std::sscanf(v.c_str(), "%d %d %d %d %d %d %d", &y, &m, &d, &h, &n, &s, &ms), 7);
        // Rows give milliseconds, and Fractions holds them multiplied by one million. Render
        // divides by the same factor, so a trailing "4" in a row reads back as 4.
        ts = {std::int16_t(y), std::uint16_t(m), std::uint16_t(d), std::uint16_t(h), std::uint16_t(n), std::uint16_t(s), std::uint32_t(ms) * 1000000u};
        Put(buf, ts);
        return 0;
      }
      // Booleans are 16-bit, and the rows use -1 for true and 0 for false.
      case dtBoolean: Put(buf, std::int16_t(std::stoi(v))); return 0;
      // A dtGuid source is held as 8-bit text with its terminator, the same as dtString.
      case dtString: case dtGuid: { AnsiString a = StringToAnsi(Utf8ToString(v)); std::memcpy(buf, a.c_str(), a.size() + 1); return std::int32_t(a.size()); }
      case dtWideString: { String w = Utf8ToString(v); std::memcpy(buf, w.c_str(), (w.size() + 1) * 2); return std::int32_t(w.size()); }
      // The text itself lives in FHeap and the slot holds only its pointer. The Table test
      // disposes of this buffer after each row.
      case dtExtString: { AnsiString a = StringToAnsi(Utf8ToString(v)); TData::SetRefSlot(buf, FHeap.AllocStr(a.c_str(), false)); return std::int32_t(a.size()); }
      case dtExtWideString: TData::SetRefSlot(buf, FHeap.AllocWideStr(Utf8ToString(v).c_str(), false)); return std::int32_t(Utf8ToString(v).size());
      case dtBytes: { auto b = FromHex(v); std::memcpy(buf, b.data(), b.size()); return std::int32_t(b.size()); }
      // The dtVarBytes layout is a 16-bit byte count followed by the bytes, and the returned
      // length is that count.
      case dtVarBytes: { auto b = FromHex(v); Put(buf, std::uint16_t(b.size())); std::memcpy(buf + 2, b.data(), b.size()); return std::int32_t(b.size()); }
      // dtMemo and dtBlob both get a non-Unicode blob filled from the text, while dtWideMemo below
      // gets a Unicode one.
      case dtMemo: case dtBlob: { TBlob* b = NewBlob(false); b->SetAsString(Utf8ToString(v)); TData::SetRefSlot(buf, b); return 0; }
      case dtWideMemo: { TBlob* b = NewBlob(true); b->SetAsString(Utf8ToString(v)); TData::SetRefSlot(buf, b); return 0; }
      // The variant holds the row's text as a string, so the VariantTo* rows test conversions from
      // a text variant.
      case dtVariant: { auto* o = new TVariantObject; o->FValue = Utf8ToString(v); FObjects.push_back(o); TData::SetRefSlot(buf, o); return 0; }
      // A type missing from this switch fails the row instead of letting it run on an unset
      // buffer.
      default: ADD_FAILURE() << "no maker for type " << t; return 0;
    }
  }

  // An empty destination of the type (heap slots and blobs made ready).
  void PrepareDest(TDataType t, std::uint8_t* buf) {
    switch (t) {
      // Ext and variant slots start null, so a routine that writes must allocate. The Table test
      // frees whatever it finds there afterwards.
      case dtExtString: case dtExtWideString: case dtExtVarBytes: case dtVariant: TData::SetRefSlot(buf, nullptr); break;
      // Blob destinations get a fresh empty blob. That is why an unwritten blob row checks for
      // empty content: the blob's data is not in the buffer the snapshot covers.
      case dtMemo: case dtBlob: TData::SetRefSlot(buf, NewBlob(false)); break;
      case dtWideMemo: TData::SetRefSlot(buf, NewBlob(true)); break;
      default: break;
    }
  }

  // Turns a buffer back into the text forms MakeValue reads, so each row's Source and Expect use
  // one notation for a type.
  std::string Render(TDataType t, const std::uint8_t* buf, std::int32_t destLen) {
    switch (t) {
      case dtInt8: return std::to_string(Get<std::int8_t>(buf));
      case dtUInt8: return std::to_string(Get<std::uint8_t>(buf));
      case dtInt16: return std::to_string(Get<std::int16_t>(buf));
      case dtUInt16: return std::to_string(Get<std::uint16_t>(buf));
      case dtInt32: return std::to_string(Get<std::int32_t>(buf));
      case dtUInt32: return std::to_string(Get<std::uint32_t>(buf));
      case dtInt64: return std::to_string(Get<std::int64_t>(buf));
      case dtUInt64: return std::to_string(Get<std::uint64_t>(buf));
      case dtSingle: { char b[64]; return std::string(b, FormatFloat(Get<float>(buf), b)); }
      case dtFloat: case dtCurrency: { char b[64]; return std::string(b, FormatDouble(Get<double>(buf), b)); }
      case dtBCD: return std::to_string(Get<std::int64_t>(buf));
      case dtFMTBCD: { char b[kBcdTextSize]; return std::string(b, BcdToStr(Get<TBcd>(buf), b)); }
      case dtDate: case dtTime: return std::to_string(Get<std::int32_t>(buf));
      // The date-time is rounded to the nearest whole number, so a tiny floating-point error in
      // the stored value cannot change the text.
      case dtDateTime: return std::to_string(std::llround(Get<double>(buf)));
      case dtSQLTimeStamp: {
        auto ts = Get<TSQLTimeStamp>(buf);
        char b[96];
        std::snprintf(b, sizeof b, "%d %u %u %u %u %u %u", ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fractions / 1000000u);
        return b;
      }
      case dtBoolean: return std::to_string(Get<std::int16_t>(buf));
      // 8-bit text is read up to its zero terminator, so the comparison relies on the routine
      // having terminated what it wrote.
      case dtString: case dtGuid: return StringToUtf8(AnsiToString(reinterpret_cast<const char*>(buf)));
      case dtWideString: return StringToUtf8(reinterpret_cast<const char16_t*>(buf));
      case dtExtString: { auto* p = static_cast<const char*>(TData::GetRefSlot(buf)); return p ? StringToUtf8(AnsiToString(p)) : "<nil>"; }
      case dtExtWideString: { auto* p = static_cast<const char16_t*>(TData::GetRefSlot(buf)); return p ? StringToUtf8(p) : "<nil>"; }
      // dtBytes carries no length of its own. The row's DestLen decides how many bytes are shown,
      // and a negative one shows none.
      case dtBytes: return ToHex(buf, std::size_t(std::max(destLen, 0)));
      case dtVarBytes: return ToHex(buf + 2, Get<std::uint16_t>(buf));
      case dtExtVarBytes: { auto* p = static_cast<const std::uint8_t*>(TData::GetRefSlot(buf)); return p ? ToHex(p + 2, Get<std::uint16_t>(p)) : "<nil>"; }
      // Memo and blob types dereference the slot without a null check; PrepareDest and MakeValue
      // put a blob there for these types.
      case dtMemo: case dtWideMemo: case dtBlob: return StringToUtf8(static_cast<TBlob*>(TData::GetRefSlot(buf))->AsString());
      // A null object renders as "<nil>" and an object whose type has an empty name renders as "".
      // Otherwise the result is "TypeName:value", as in "Integer:42" or "Date:0".
      case dtVariant: { auto* o = static_cast<TVariantObject*>(TData::GetRefSlot(buf)); return o ? Variant::TypeName(o->FValue.Type()).size() ? StringToUtf8(Variant::TypeName(o->FValue.Type())) + ":" + StringToUtf8(o->FValue.AsString()) : "" : "<nil>"; }
      default: return "?";
    }
  }

  // Holds the Ext text and byte buffers. Converters reach it through info.StringHeap, and each
  // test disposes of the buffers it takes from it.
  TStringHeap FHeap;
  // Reference-counted objects whose creating reference TearDown releases.
  std::vector<TSharedObject*> FObjects;
};

// One table row: a routine, a source value in text form, the destination's type and room, the
// error mode, and the expected status and result.
struct Case {
  const char* Name;
  TConverter Routine;
  TDataType SourceType;
  std::string Source;
  TDataType DestType;
  // The room in characters or bytes for text and byte types, and the precision for dtFMTBCD:
  // "FMTBCD(5,2)" is DestLen 5 with DestScale 2. Fixed-size numeric rows leave it 0.
  std::int32_t DestLen;
  // Digits kept after the point. For example, BCD 1.2345 at scale 2 becomes 12300 when the error
  // is ignored.
  std::int32_t DestScale;
  // Passed as IgnoreConvertErrors. Paired rows expect the same status either way, but only the
  // ignored row expects a clamped, cut or zeroed value to be written.
  bool Ignore;
  TConvertStatus Status;
  std::string Expect;
  // Only some date and time rows set a format; the rest keep the empty default.
  const char16_t* Format = u"";
};

using C = TDataConverters;
// A short name for kUnwritten, used in the Expect column of the rows.
const std::string U = kUnwritten;

// Worked numbers for some rows. 258 is 0x0102, stored low byte first as 02 01, and DestLen 4 shows
// two more zero bytes. 922337203685478 times 10^4 passes the 64-bit maximum, so the clamp keeps
// 922337203685477 whole units, which is 9223372036854770000. Time 3723004 ms is 3600000 + 120000 +
// 3000 + 4, that is 1:02:03.004. 48600000 ms is 13.5 hours, which is 1:30 PM. Blob "AB" read as
// Int16 is 0x4241, which is 16961.
const Case kCases[] = {
    // Integers: narrowing clamps to the bound on the value's side.
    {"Int32 300 into Int8", C::Int32ToInt8, dtInt32, "300", dtInt8, 0, 0, false, csValueOutOfRange, U},
    {"Int32 300 into Int8, ignored", C::Int32ToInt8, dtInt32, "300", dtInt8, 0, 0, true, csValueOutOfRange, "127"},
    {"Int32 -300 into Int8, ignored", C::Int32ToInt8, dtInt32, "-300", dtInt8, 0, 0, true, csValueOutOfRange, "-128"},
    {"Int32 300 into UInt8, ignored", C::Int32ToUInt8, dtInt32, "300", dtUInt8, 0, 0, true, csValueOutOfRange, "255"},
    {"Int32 -5 into UInt8, ignored", C::Int32ToUInt8, dtInt32, "-5", dtUInt8, 0, 0, true, csValueOutOfRange, "0"},
    {"Int32 -5 into Int64", C::Int32ToInt64, dtInt32, "-5", dtInt64, 0, 0, false, csSuccess, "-5"},
    {"UInt64 2^63 into Int64, ignored", C::UInt64ToInt64, dtUInt64, "9223372036854775808", dtInt64, 0, 0, true, csValueOutOfRange, "9223372036854775807"},
    {"Int32 into Bool", C::Int32ToBool, dtInt32, "7", dtBoolean, 0, 0, false, csSuccess, "-1"},
    {"Bool into Int32", C::BoolToInt32, dtBoolean, "-1", dtInt32, 0, 0, false, csSuccess, "1"},
    {"Int32 into 2-character text", C::Int32ToAStr, dtInt32, "-300", dtString, 2, 0, false, csValueOverflow, U},
    {"Int32 into wide text", C::Int32ToWStr, dtInt32, "-300", dtWideString, 10, 0, false, csSuccess, "-300"},
    {"Int16 into bytes", C::Int16ToBytes, dtInt16, "258", dtBytes, 4, 0, false, csSuccess, "02010000"},
    {"Int64 beyond the BCD range, ignored", C::Int64ToBCD, dtInt64, "922337203685478", dtBCD, 0, 0, true, csValueOutOfRange, "9223372036854770000"},
    {"Int32 into FMTBCD(2,0)", C::Int32ToFMTBCD, dtInt32, "123", dtFMTBCD, 2, 0, false, csValueOutOfRange, U},
    {"Int32 into Variant", C::Int32ToVariant, dtInt32, "42", dtVariant, 0, 0, false, csSuccess, "Integer:42"},
    // Floating point into integers: fraction, range, and the 2^63 edge.
    {"1.5 into Int32", C::FloatToInt32, dtFloat, "1.5", dtInt32, 0, 0, false, csFractionTruncated, U},
    {"1.5 into Int32, ignored", C::FloatToInt32, dtFloat, "1.5", dtInt32, 0, 0, true, csFractionTruncated, "1"},
    {"-1.5 into Int32, ignored", C::FloatToInt32, dtFloat, "-1.5", dtInt32, 0, 0, true, csFractionTruncated, "-1"},
    {"300.5 into Int8, ignored: first status", C::FloatToInt8, dtFloat, "300.5", dtInt8, 0, 0, true, csFractionTruncated, "127"},
    {"NaN into Int64", C::FloatToInt64, dtFloat, "nan", dtInt64, 0, 0, false, csInvalidNumericValue, U},
    {"NaN into Int64, ignored", C::FloatToInt64, dtFloat, "nan", dtInt64, 0, 0, true, csInvalidNumericValue, "0"},
    {"inf into Int32, ignored", C::FloatToInt32, dtFloat, "inf", dtInt32, 0, 0, true, csValueOutOfRange, "0"},
    {"2^63 into Int64, ignored", C::FloatToInt64, dtFloat, "9223372036854775808", dtInt64, 0, 0, true, csValueOutOfRange, "0"},
    {"-2^63 into Int64", C::FloatToInt64, dtFloat, "-9223372036854775808", dtInt64, 0, 0, false, csSuccess, "-9223372036854775808"},
    {"2^63 into UInt64", C::FloatToUInt64, dtFloat, "9223372036854775808", dtUInt64, 0, 0, false, csSuccess, "9223372036854775808"},
    {"-1 into UInt64, ignored", C::FloatToUInt64, dtFloat, "-1", dtUInt64, 0, 0, true, csValueOutOfRange, "0"},
    {"1e39 into Single, ignored", C::FloatToSingle, dtFloat, "1e39", dtSingle, 0, 0, true, csValueOutOfRange, "3.4e+38"},
    // Floating point and decimals into text.
    {"3.14159 into 4 characters", C::FloatToAStr, dtFloat, "3.14159", dtString, 4, 0, false, csFractionTruncated, U},
    {"3.14159 into 4 characters, ignored", C::FloatToAStr, dtFloat, "3.14159", dtString, 4, 0, true, csFractionTruncated, "3.14"},
    {"12345.6 into 4 characters", C::FloatToAStr, dtFloat, "12345.6", dtString, 4, 0, false, csValueOverflow, U},
    {"0.1 written shortest", C::FloatToAStr, dtFloat, "0.1", dtString, 20, 0, false, csSuccess, "0.1"},
    {"Single 0.1 written shortest", C::SingleToWStr, dtSingle, "0.1", dtWideString, 20, 0, false, csSuccess, "0.1"},
    {"BCD into text, exact", C::BCDToAStr, dtBCD, "-12345", dtString, 20, 0, false, csSuccess, "-1.2345"},
    {"FMTBCD into text, exact", C::FMTBCDToAStr, dtFMTBCD, "-12345678901234567890.125", dtString, 40, 0, false, csSuccess, "-12345678901234567890.125"},
    // dtBCD.
    {"1.5 into BCD", C::FloatToBCD, dtFloat, "1.5", dtBCD, 0, 0, false, csSuccess, "15000"},
    {"1.23456 into BCD", C::FloatToBCD, dtFloat, "1.23456", dtBCD, 0, 0, false, csFractionTruncated, U},
    {"BCD scale 2 negative, ignored", C::BCDToBCD, dtBCD, "-12345", dtBCD, 0, 2, true, csInvalidValueScale, "-12300"},
    {"BCD 1.5 into Int32", C::BCDToInt32, dtBCD, "15000", dtInt32, 0, 0, false, csFractionTruncated, U},
    {"BCD 2 into Int32", C::BCDToInt32, dtBCD, "20000", dtInt32, 0, 0, false, csSuccess, "2"},
    {"Currency noise into BCD", C::CurrencyToBCD, dtCurrency, "1.00000000001", dtBCD, 0, 0, false, csSuccess, "10000"},
    {"FMTBCD into BCD, exact", C::FMTBCDToBCD, dtFMTBCD, "-922337203685477.5807", dtBCD, 0, 0, false, csSuccess, "-9223372036854775807"},
    {"FMTBCD 1.5 into Int64", C::FMTBCDToInt64, dtFMTBCD, "1.5", dtInt64, 0, 0, false, csFractionTruncated, U},
    {"FMTBCD 10^30 into Int64, ignored", C::FMTBCDToInt64, dtFMTBCD, "1000000000000000000000000000000", dtInt64, 0, 0, true, csValueOutOfRange, "9223372036854775807"},
    // Text into numbers.
    {"text 12.7 into Int32", C::AStrToInt32, dtString, "12.7", dtInt32, 0, 0, false, csFractionTruncated, U},
    {"text 12.7 into Int32, ignored", C::AStrToInt32, dtString, "12.7", dtInt32, 0, 0, true, csFractionTruncated, "12"},
    {"text abc into Int32, ignored", C::AStrToInt32, dtString, "abc", dtInt32, 0, 0, true, csInvalidIntegerValue, "0"},
    {"text with blanks into Int32", C::AStrToInt32, dtString, " 42 ", dtInt32, 0, 0, false, csSuccess, "42"},
    {"text 300 into Int8, ignored", C::AStrToInt8, dtString, "300", dtInt8, 0, 0, true, csValueOutOfRange, "127"},
    {"text 2^63 into Int64", C::AStrToInt64, dtString, "9223372036854775808", dtInt64, 0, 0, false, csValueOutOfRange, U},
    {"text 2^64-1 into UInt64", C::AStrToUInt64, dtString, "18446744073709551615", dtUInt64, 0, 0, false, csSuccess, "18446744073709551615"},
    {"text -1 into UInt64", C::AStrToUInt64, dtString, "-1", dtUInt64, 0, 0, false, csValueOutOfRange, U},
    {"text nan into Float", C::AStrToFloat, dtString, "nan", dtFloat, 0, 0, false, csInvalidNumericValue, U},
    {"text inf into Int32, ignored", C::AStrToInt32, dtString, "inf", dtInt32, 0, 0, true, csInvalidIntegerValue, "0"},
    {"text 0x10 into Int32", C::AStrToInt32, dtString, "0x10", dtInt32, 0, 0, false, csInvalidIntegerValue, U},
    {"text 1e3 into Int32", C::WStrToInt32, dtWideString, "1e3", dtInt32, 0, 0, false, csSuccess, "1000"},
    {"text 1.23456 into BCD", C::AStrToBCD, dtString, "1.23456", dtBCD, 0, 0, false, csFractionTruncated, U},
    {"text 1.2345 into BCD", C::AStrToBCD, dtString, "1.2345", dtBCD, 0, 0, false, csSuccess, "12345"},
    {"text 1.2345 into BCD scale 2", C::AStrToBCD, dtString, "1.2345", dtBCD, 0, 2, false, csInvalidValueScale, U},
    {"text 1.2345 into BCD scale 2, ignored", C::AStrToBCD, dtString, "1.2345", dtBCD, 0, 2, true, csInvalidValueScale, "12300"},
    {"text into FMTBCD(5,2)", C::AStrToFMTBCD, dtString, "123456.789", dtFMTBCD, 5, 2, false, csInvalidValueScale, U},
    {"text into FMTBCD(5,2), ignored", C::AStrToFMTBCD, dtString, "123456.789", dtFMTBCD, 5, 2, true, csValueOutOfRange, "999.99"},
    {"negative text into FMTBCD(3,0), ignored", C::AStrToFMTBCD, dtString, "-1234", dtFMTBCD, 3, 0, true, csValueOutOfRange, "-999"},
    {"text into FMTBCD(10,2)", C::ExtAStrToFMTBCD, dtExtString, "-0.05", dtFMTBCD, 10, 2, false, csSuccess, "-0.05"},
    {"text TRUE into Bool", C::AStrToBool, dtString, " TRUE ", dtBoolean, 0, 0, false, csSuccess, "-1"},
    {"text 0 into Bool", C::AStrToBool, dtString, "0", dtBoolean, 0, 0, false, csSuccess, "0"},
    {"text yes into Bool", C::AStrToBool, dtString, "yes", dtBoolean, 0, 0, false, csInvalidBooleanValue, U},
    {"Bool into 4 characters", C::BoolToAStr, dtBoolean, "0", dtString, 4, 0, false, csValueOverflow, U},
    // Text into text.
    {"text into shorter text", C::AStrToAStr, dtString, "abcdef", dtString, 3, 0, false, csStringTruncated, U},
    {"text into shorter text, ignored", C::AStrToAStr, dtString, "abcdef", dtString, 3, 0, true, csStringTruncated, "abc"},
    {"8-bit into wide", C::AStrToWStr, dtString, "Créditos", dtWideString, 20, 0, false, csSuccess, "Créditos"},
    {"wide into 8-bit, lossless", C::WStrToExtAStr, dtWideString, "Créditos", dtExtString, 20, 0, false, csSuccess, "Créditos"},
    {"wide into 8-bit, lossy", C::WStrToAStr, dtWideString, "α and ω", dtString, 20, 0, false, csInvalidDataMapping, U},
    {"wide into 8-bit, lossy, ignored", C::WStrToAStr, dtWideString, "α and ω", dtString, 20, 0, true, csInvalidDataMapping, "? and ?"},
    {"text into bytes", C::AStrToBytes, dtString, "AB", dtBytes, 4, 0, false, csSuccess, "41420000"},
    {"text into too few bytes", C::AStrToVarBytes, dtString, "ABC", dtVarBytes, 2, 0, false, csBinaryTruncated, U},
    // Memos into text: a longer memo is reported, not cut silently.
    {"100-character memo into 50 characters", C::MemoToAStr, dtMemo, std::string(100, 'x'), dtString, 50, 0, false, csStringTruncated, U},
    {"100-character memo into 50 characters, ignored", C::MemoToAStr, dtMemo, std::string(100, 'x'), dtString, 50, 0, true, csStringTruncated, std::string(50, 'x')},
    {"memo that fits", C::MemoToWStr, dtMemo, "short", dtWideString, 50, 0, false, csSuccess, "short"},
    {"wide memo into 8-bit, lossy", C::WideMemoToAStr, dtWideMemo, "ω", dtString, 50, 0, false, csInvalidDataMapping, U},
    {"text into memo", C::AStrToMemo, dtString, "abc", dtMemo, 0, 0, false, csSuccess, "abc"},
    {"text into wide memo", C::AStrToWideMemo, dtString, "Créditos", dtWideMemo, 0, 0, false, csSuccess, "Créditos"},
    {"text into memo with a room", C::AStrToMemo, dtString, "abcdef", dtMemo, 3, 0, false, csStringTruncated, ""},
    // Dates.
    {"2020-01-01 12:00 into Date", C::DateTimeToDate, dtDateTime, "63713563200000", dtDate, 0, 0, false, csDataTruncated, U},
    {"2020-01-01 12:00 into Date, ignored", C::DateTimeToDate, dtDateTime, "63713563200000", dtDate, 0, 0, true, csDataTruncated, "737425"},
    {"date-time into Time", C::DateTimeToTime, dtDateTime, "59926521600000", dtTime, 0, 0, false, csSuccess, "0"},
    {"negative date-time into Date, ignored", C::DateTimeToDate, dtDateTime, "-1000", dtDate, 0, 0, true, csInvalidDateTimeValue, "693594"},
    {"Date into DateTime", C::DateToDateTime, dtDate, "737425", dtDateTime, 0, 0, false, csSuccess, "63713520000000"},
    {"day 0 into DateTime", C::DateToDateTime, dtDate, "0", dtDateTime, 0, 0, false, csInvalidDateTimeValue, U},
    {"Time into time stamp", C::TimeToSQLTimeStamp, dtTime, "3723004", dtSQLTimeStamp, 0, 0, false, csSuccess, "1899 12 30 1 2 3 4"},
    {"2023-02-30 into DateTime", C::SQLTimeStampToDateTime, dtSQLTimeStamp, "2023 2 30 0 0 0 0", dtDateTime, 0, 0, false, csInvalidSQLTimeStampValue, U},
    {"2023-02-30 into DateTime, ignored", C::SQLTimeStampToDateTime, dtSQLTimeStamp, "2023 2 30 0 0 0 0", dtDateTime, 0, 0, true, csInvalidSQLTimeStampValue, "59926521600000"},
    {"zero time stamp into DateTime", C::SQLTimeStampToDateTime, dtSQLTimeStamp, "0 0 0 0 0 0 0", dtDateTime, 0, 0, false, csSuccess, "59926521600000"},
    {"time stamp 25:00 into Date", C::SQLTimeStampToDate, dtSQLTimeStamp, "2020 1 1 25 0 0 0", dtDate, 0, 0, false, csInvalidSQLTimeStampValue, U},
    {"time stamp with time into Date", C::SQLTimeStampToDate, dtSQLTimeStamp, "2020 1 1 10 0 0 0", dtDate, 0, 0, false, csDataTruncated, U},
    {"text into Date", C::AStrToDate, dtString, "2020-01-01", dtDate, 0, 0, false, csSuccess, "737425"},
    {"text with time into Date", C::AStrToDate, dtString, "2020-01-01 10:00", dtDate, 0, 0, false, csDataTruncated, "737425"},
    {"text 2023-02-30 into Date, ignored", C::AStrToDate, dtString, "2023-02-30", dtDate, 0, 0, true, csInvalidDateTimeValue, "693594"},
    {"text into Date with a format", C::AStrToDate, dtString, "31.12.1999", dtDate, 0, 0, false, csSuccess, "730119", u"dd.mm.yyyy"},
    {"text into Time", C::AStrToTime, dtString, "01:02:03.004", dtTime, 0, 0, false, csSuccess, "3723004"},
    {"text PM into Time", C::AStrToTime, dtString, "1:30 PM", dtTime, 0, 0, false, csSuccess, "48600000"},
    {"text 12 AM into Time", C::AStrToTime, dtString, "12:00 am", dtTime, 0, 0, false, csSuccess, "0"},
    {"text into time stamp", C::WStrToSQLTimeStamp, dtWideString, "2023-02-28 23:59:59", dtSQLTimeStamp, 0, 0, false, csSuccess, "2023 2 28 23 59 59 0"},
    {"Date into text", C::DateToAStr, dtDate, "737425", dtString, 20, 0, false, csSuccess, "2020-01-01"},
    {"day 0 into text", C::DateToAStr, dtDate, "0", dtString, 20, 0, false, csInvalidDateTimeValue, U},
    {"Time into text with AM/PM", C::TimeToAStr, dtTime, "48600000", dtString, 20, 0, false, csSuccess, "01:30 PM", u"hh:nn AM/PM"},
    {"Time into text with a/p", C::TimeToAStr, dtTime, "3600000", dtString, 20, 0, false, csSuccess, "1 a", u"h a/p"},
    {"Time into text with ampm", C::TimeToAStr, dtTime, "3600000", dtString, 20, 0, false, csSuccess, "1 AM", u"h ampm"},
    {"date-time format shortened to the room", C::DateTimeToAStr, dtDateTime, "63713563200000", dtString, 19, 0, false, csSuccess, "2020-01-01 12:00:00", u"yyyy-mm-dd hh:nn:ss AM/PM"},
    {"milliseconds dropped to fit", C::DateTimeToAStr, dtDateTime, "63713563200000", dtString, 19, 0, false, csSuccess, "2020-01-01 12:00:00", u"yyyy-mm-dd hh:nn:ss.zzz"},
    {"time stamp into text, C", C::SQLTimeStampToAStr, dtSQLTimeStamp, "2023 2 28 23 59 59 0", dtString, 30, 0, false, csSuccess, "2023-02-28 23:59:59"},
    {"date-time into Variant", C::DateTimeToVariant, dtDateTime, "59926521600000", dtVariant, 0, 0, false, csSuccess, "Date:0"},
    // Bytes, GUIDs.
    {"4 bytes into Int32", C::BytesToInt32, dtBytes, "2A000000", dtInt32, 0, 0, false, csSuccess, "42"},
    {"3 bytes into Int32", C::BytesToInt32, dtBytes, "2A0000", dtInt32, 0, 0, false, csInvalidBinaryValue, U},
    {"3 bytes into Int32, ignored", C::BytesToInt32, dtBytes, "2A0000", dtInt32, 0, 0, true, csInvalidBinaryValue, "42"},
    {"bytes into Date with day 0, ignored", C::VarBytesToDate, dtVarBytes, "00000000", dtDate, 0, 0, true, csInvalidDateTimeValue, "693594"},
    {"bytes into 8-bit text", C::BytesToAStr, dtBytes, "41420000", dtString, 10, 0, false, csSuccess, "AB"},
    {"bytes into wide text", C::BytesToWStr, dtBytes, "41004200000043", dtWideString, 10, 0, false, csSuccess, "AB"},
    {"bytes into fewer bytes", C::BytesToBytes, dtBytes, "0102030405", dtBytes, 3, 0, false, csBinaryTruncated, U},
    {"bytes into fewer bytes, ignored", C::BytesToBytes, dtBytes, "0102030405", dtBytes, 3, 0, true, csBinaryTruncated, "010203"},
    {"bytes into more bytes, zero-filled", C::VarBytesToBytes, dtVarBytes, "0102", dtBytes, 4, 0, false, csSuccess, "01020000"},
    {"16 bytes into GUID", C::BytesToGuid, dtBytes, "000102030405060708090A0B0C0D0E0F", dtGuid, 38, 0, false, csSuccess, "{00010203-0405-0607-0809-0A0B0C0D0E0F}"},
    {"15 bytes into GUID, ignored", C::BytesToGuid, dtBytes, "000102030405060708090A0B0C0D0E", dtGuid, 38, 0, true, csInvalidGUIDValue, "{00000000-0000-0000-0000-000000000000}"},
    {"GUID into bytes", C::GuidToBytes, dtGuid, "{00010203-0405-0607-0809-0A0B0C0D0E0F}", dtBytes, 16, 0, false, csSuccess, "000102030405060708090A0B0C0D0E0F"},
    {"GUID into too few bytes", C::GuidToVarBytes, dtGuid, "{00010203-0405-0607-0809-0A0B0C0D0E0F}", dtVarBytes, 8, 0, false, csBinaryTruncated, U},
    {"text without braces into GUID", C::AStrToGuid, dtString, " 00010203-0405-0607-0809-0a0b0c0d0e0f ", dtGuid, 38, 0, false, csSuccess, "{00010203-0405-0607-0809-0a0b0c0d0e0f}"},
    {"bad GUID text", C::AStrToGuid, dtString, "{0001}", dtGuid, 38, 0, false, csInvalidGUIDValue, U},
    // Blobs and variants.
    {"blob into Int16", C::BlobToInt16, dtBlob, "AB", dtInt16, 0, 0, false, csSuccess, "16961"},
    {"blob of 3 bytes into Int16", C::BlobToInt16, dtBlob, "ABC", dtInt16, 0, 0, false, csInvalidBlobValue, U},
    {"empty blob into Int32 zero-fills", C::BlobToInt32, dtBlob, "", dtInt32, 0, 0, false, csSuccess, "0"},
    {"variant text into Int32", C::VariantToInt32, dtVariant, "12", dtInt32, 0, 0, false, csSuccess, "12"},
    {"variant text into Int8, ignored", C::VariantToInt8, dtVariant, "300", dtInt8, 0, 0, true, csValueOutOfRange, "127"},
    {"variant text into bytes", C::VariantToBytes, dtVariant, "A", dtBytes, 4, 0, false, csSuccess, "41000000"},
    {"variant text into Date", C::VariantToDate, dtVariant, "2020-01-01", dtDate, 0, 0, false, csSuccess, "737425"},
};

// Each row gets new source and destination buffers. SCOPED_TRACE puts the row's name on every
// failure inside the loop.
TEST_F(ConverterTest, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.Name);
    // The source is zeroed so bytes past what MakeValue writes read as zero. alignas(8) lets
    // routines read 8-byte values in place.
    alignas(8) std::uint8_t source[256] = {};
    alignas(8) std::uint8_t dest[256];
    std::memset(dest, kSentinel, sizeof dest);
    PrepareDest(c.DestType, dest);
    // The snapshot is taken after PrepareDest, so the null or blob pointer placed in a slot counts
    // as part of the unchanged state.
    alignas(8) std::uint8_t before[256];
    std::memcpy(before, dest, sizeof dest);
    TConvertInfo info;
    info.StringHeap = &FHeap;
    info.Source = source;
    // MakeValue fills the source and gives its length in one step, so the length always matches
    // the value just written.
    info.SourceLen = MakeValue(c.SourceType, c.Source, source);
    info.Dest = dest;
    info.DestLen = c.DestLen;
    info.DestScale = c.DestScale;
    info.IgnoreConvertErrors = c.Ignore;
    info.Format = c.Format;
    // The status is checked even for ignored rows, because ignoring an error still reports it.
    EXPECT_EQ(c.Routine(info), c.Status);
    if (c.Expect == kUnwritten) {
      // Blob destinations cannot be compared byte for byte, since their content sits in the
      // object. For them, unwritten means the blob is still empty.
      const bool blobLike = c.DestType == dtMemo || c.DestType == dtWideMemo || c.DestType == dtBlob;
      if (blobLike) EXPECT_EQ(Render(c.DestType, dest, 0), "");
      else EXPECT_EQ(std::memcmp(before, dest, sizeof dest), 0) << "destination written: " << Render(c.DestType, dest, c.DestLen);
    } else {
      EXPECT_EQ(Render(c.DestType, dest, c.DestLen), c.Expect);
    }
    // Frees any buffer the routine allocated in an Ext slot. PrepareDest left these slots null, so
    // a pointer here came from the routine.
    if (c.DestType == dtExtString || c.DestType == dtExtWideString || c.DestType == dtExtVarBytes) {
      if (void* p = TData::GetRefSlot(dest)) FHeap.DisposeBuf(p);
    }
    if (c.DestType == dtVariant) {
      // Drops the slot's reference on a variant the routine created; PrepareDest left this slot
      // null, so any object here came from the routine.
      if (auto* o = static_cast<TSharedObject*>(TData::GetRefSlot(dest))) o->Release();
    }
    // Ext sources were allocated by MakeValue from FHeap and are disposed of here, one row at a
    // time.
    if (c.SourceType == dtExtString || c.SourceType == dtExtWideString) FHeap.DisposeBuf(TData::GetRefSlot(source));
  }
}

// Heap-held destinations written at an offset keep the prefix of the old
// value, replace the buffer (ASan reports a leak or a double release) and
// append when the offset is past the old end.
TEST_F(ConverterTest, ExtWritesAtAnOffset) {
  alignas(8) std::uint8_t source[64] = {}, dest[16] = {};
  TConvertInfo info;
  info.StringHeap = &FHeap;
  // The destination starts as the heap text "Hello", five characters long.
  TData::SetRefSlot(dest, FHeap.AllocStr("Hello", false));
  std::memcpy(source, " world", 7);
  info.Source = source;
  info.SourceLen = 6;
  info.Dest = dest;
  // Offset 5 is the end of "Hello", so the six source characters follow it. DestLen 20 leaves room
  // for all of them.
  info.DestOffset = 5;
  info.DestLen = 20;
  EXPECT_EQ(TDataConverters::AStrToExtAStr(info), csSuccess);
  EXPECT_EQ(Render(dtExtString, dest, 0), "Hello world");
  // The routine writes the new length, 5 + 6 = 11, back into DestLen. That is why DestLen is set
  // again before the next call.
  EXPECT_EQ(info.DestLen, 11);

  info.DestOffset = 40;  // past the end: appended
  info.DestLen = 60;
  info.SourceLen = 6;
  EXPECT_EQ(TDataConverters::AStrToExtAStr(info), csSuccess);
  // The 11 characters are kept and " world" follows them with no gap, giving 17 characters.
  EXPECT_EQ(Render(dtExtString, dest, 0), "Hello world world");
  FHeap.DisposeBuf(TData::GetRefSlot(dest));

  // The slot is cleared so the byte routine starts without a buffer.
  TData::SetRefSlot(dest, nullptr);
  // Source in dtVarBytes form: a count of 3, then the bytes 01 02 03.
  Put(source, std::uint16_t(3));
  std::memcpy(source + 2, "\x01\x02\x03", 3);
  info.SourceLen = 3;
  info.DestOffset = 0;
  info.DestLen = 2;
  // Two bytes of room for three, with errors not ignored: the routine reports the cut and the slot
  // stays null.
  EXPECT_EQ(TDataConverters::VarBytesToExtVarBytes(info), csBinaryTruncated);
  EXPECT_EQ(TData::GetRefSlot(dest), nullptr);
  info.IgnoreConvertErrors = true;
  info.SourceLen = 3;
  // The same status is returned when ignored, and the following call's expected result depends on
  // what this ignored call left in the slot.
  EXPECT_EQ(TDataConverters::VarBytesToExtVarBytes(info), csBinaryTruncated);
  info.DestOffset = 1;
  info.DestLen = 10;
  info.SourceLen = 3;
  // Offset 1 keeps the first byte left by the ignored call (01) and places 01 02 03 after it,
  // giving four bytes, "01010203".
  EXPECT_EQ(TDataConverters::VarBytesToExtVarBytes(info), csSuccess);
  EXPECT_EQ(Render(dtExtVarBytes, dest, 0), "01010203");
  FHeap.DisposeBuf(TData::GetRefSlot(dest));

  TData::SetRefSlot(dest, FHeap.AllocWideStr(u"ab", false));
  const char16_t wide[] = u"cd";
  std::memcpy(source, wide, sizeof wide);
  info.SourceLen = 2;
  info.DestOffset = 1;
  info.DestLen = 2;  // room for one character after the offset
  info.IgnoreConvertErrors = false;
  // Errors are not ignored, so the old "ab" must survive untouched.
  EXPECT_EQ(TDataConverters::WStrToExtWStr(info), csStringTruncated);
  EXPECT_EQ(Render(dtExtWideString, dest, 0), "ab");
  FHeap.DisposeBuf(TData::GetRefSlot(dest));
}

// Two slots sharing one blob each hold a reference; the object a slot held
// before is released (ASan reports the leak or the early free otherwise).
TEST_F(ConverterTest, CopyPtrCountsReferences) {
  // Both slots hold only object pointers, set just below.
  alignas(8) std::uint8_t source[16], dest[16];
  // This blob sits in FObjects, so TearDown drops the creator's reference at the end.
  TBlob* shared = NewBlob(false);
  // This blob is kept out of FObjects; its one reference belongs to the destination slot, which
  // CopyPtr replaces.
  auto* replaced = new TBlob(false);
  TData::SetRefSlot(source, shared);
  TData::SetRefSlot(dest, replaced);
  TConvertInfo info;
  info.Source = source;
  info.Dest = dest;
  EXPECT_EQ(TDataConverters::CopyPtr(info), csSuccess);
  EXPECT_EQ(TData::GetRefSlot(dest), shared);
  // The two references are the creator's in FObjects and the destination slot's.
  EXPECT_EQ(shared->RefCount(), 2);
  EXPECT_EQ(TDataConverters::CopyPtr(info), csSuccess);  // the same object again
  // Copying onto a slot that already holds the object must leave the count at 2.
  EXPECT_EQ(shared->RefCount(), 2);
  shared->Release();  // the destination's reference
}

// Switches to a comma after SetUp has run; TearDown restores the defaults afterwards.
TEST_F(ConverterTest, CommaAsDecimalSeparator) {
  TFormatSettings fs = FormatSettings();
  fs.DecimalSeparator = u',';
  SetFormatSettings(fs);
  alignas(8) std::uint8_t source[64] = {}, dest[64] = {};
  TConvertInfo info;
  info.Source = source;
  info.Dest = dest;
  Put(source, 1.25);
  info.DestLen = 10;
  EXPECT_EQ(TDataConverters::FloatToAStr(info), csSuccess);
  // 1.25 is written as text with the comma from the current settings.
  EXPECT_STREQ(reinterpret_cast<const char*>(dest), "1,25");

  std::memcpy(source, "2,5", 4);
  info.SourceLen = 3;
  EXPECT_EQ(TDataConverters::AStrToFloat(info), csSuccess);
  // With the comma as separator, "2,5" reads as 2.5.
  EXPECT_EQ(Get<double>(dest), 2.5);
  std::memcpy(source, "2.5", 4);  // the point is no separator now
  info.SourceLen = 3;
  EXPECT_EQ(TDataConverters::AStrToFloat(info), csInvalidNumericValue);
  std::memcpy(source, "12,75", 6);
  info.SourceLen = 5;
  info.DestLen = 10;
  // Precision 10 and scale 2, so 12,75 fits exactly with no cut.
  info.DestScale = 2;
  EXPECT_EQ(TDataConverters::AStrToFMTBCD(info), csSuccess);
  char text[kBcdTextSize];
  // BcdToStr renders with a point even though the settings now use a comma, so the expectation
  // reads "12.75".
  EXPECT_EQ(std::string(text, BcdToStr(Get<TBcd>(dest), text)), "12.75");
}

TEST_F(ConverterTest, GuidRoundTrip) {
  alignas(8) std::uint8_t bytes[16], text[40] = {}, back[16] = {};
  // i * 17 gives the bytes 00, 11, ... FF, all different, so any reordering in either direction
  // fails the final memcmp.
  for (int i = 0; i < 16; ++i) bytes[i] = std::uint8_t(i * 17);
  TConvertInfo info;
  info.Source = bytes;
  info.SourceLen = 16;
  info.Dest = text;
  // 38 characters: 32 hexadecimal digits, 4 dashes and 2 braces. The buffer is zeroed, so a
  // terminator follows them.
  info.DestLen = 38;
  // ASSERT stops the test here, so GuidToBytes never reads text the first call failed to write.
  ASSERT_EQ(TDataConverters::BytesToGuid(info), csSuccess);
  info.Source = text;
  info.SourceLen = 38;
  info.Dest = back;
  info.DestLen = 16;
  ASSERT_EQ(TDataConverters::GuidToBytes(info), csSuccess);
  EXPECT_EQ(std::memcmp(bytes, back, 16), 0);
}

// The value is placed into the status message, at the end or at the front depending on the status,
// and csSuccess gives empty text whatever value is passed.
TEST(ConvertStatusText, FillsTheValue) {
  EXPECT_EQ(ConvertStatusText(csValueOutOfRange, u"300"), u"Value is out of range: 300");
  EXPECT_EQ(ConvertStatusText(csInvalidValueScale, u"1.234"), u"1.234 has invalid scale");
  EXPECT_EQ(ConvertStatusText(csSuccess, u"x"), u"");
}

}  // namespace
