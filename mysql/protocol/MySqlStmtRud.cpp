// Prepared statements: prepare reply, execute packet with binary parameters,
// binary rows and their text form, close.
#include "mysql/protocol/MySqlStmtRud.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "mysql/protocol/MySqlNetRud.h"
#include "platform/Calendar.h"
#include "platform/SystemErrors.h"

namespace vl {

namespace {

// Printf-style template; InvalidType fills in the type once in hex and once in decimal from the
// same value.
constexpr char16_t kInvalidFieldType[] = u"Invalid internal field type $%X (%d)";
constexpr char16_t kDateTimeOutOfRange[] = u"Date-time parameter out of range";
constexpr std::uint8_t kPrepareOk = 0;
constexpr int kPrepareReplyLength = 9;  // status, id, columns, parameters
constexpr std::uint8_t kNoCursor = 0;
constexpr std::uint32_t kIterations = 1;
constexpr std::uint8_t kDateLength = 4;
constexpr std::uint8_t kTimeLength = 12;
constexpr std::uint8_t kDateTimeLength = 11;
constexpr std::uint32_t kMicrosPerMilli = 1000;
constexpr std::uint32_t NOT_FIXED_DEC = 31;  // "no fixed number of decimals" in a column definition
constexpr int kMaxFractionDigits = 6;

// Declared noreturn so that a switch that falls to its default needs no return after the call.
[[noreturn]] void InvalidType(TDataType dataType) {
  throw EAssertionFailed(kInvalidFieldType, {unsigned(dataType), int(dataType)});
}

// Writes the low width bytes of v, least significant first. For example, v = 0x0102 with width 4
// gives 02 01 00 00.
void PutLE(Bytes& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes the length prefix that EncodeFieldLength produces, then the bytes themselves. The 9-byte
// buffer is the room that prefix may take.
void PutLengthCoded(Bytes& out, std::string_view bytes) {
  std::uint8_t prefix[9];
  const int n = EncodeFieldLength(static_cast<std::int64_t>(bytes.size()), prefix);
  out.insert(out.end(), prefix, prefix + n);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

bool IsTextType(TDataType t) { return t == dtString || t == dtWideString || t == dtMemo || t == dtWideMemo; }

// Text and byte parameters: the value's own bytes. Text goes to UTF-8 straight
// from UTF-16 in Unicode mode, else to the 8-bit code page; a byte value is
// cut to the declared size, never padded from memory that is not its own.
void PutTextOrBytes(Bytes& out, const TStmtParam& p, bool unicode) {
  // Raw bytes are sent as they stand even when the declared type is text. Only a non-text type is
  // cut to Size, and only when Size is positive.
  if (p.Value.Type() == VarType::vtBytes || !IsTextType(p.DataType)) {
    const Bytes bytes = p.Value.AsBytes();
    std::size_t n = bytes.size();
    if (!IsTextType(p.DataType) && p.Size > 0) n = std::min<std::size_t>(n, std::size_t(p.Size));
    PutLengthCoded(out, {reinterpret_cast<const char*>(bytes.data()), n});
    return;
  }
  const String text = p.Value.AsString();
  PutLengthCoded(out, unicode ? StringToUtf8(text) : StringToAnsi(text));
}

// The calendar parts of a date-time parameter, to the millisecond; the time
// of a negative value counts from midnight like that of a positive one.
TDateTimeParts CalendarParts(const Variant& value) {
  // Day number and milliseconds of the day that DateTimeToDayAndTime fills in; a false return
  // means the value falls outside what it can convert.
  std::int64_t day = 0;
  std::int32_t ms = 0;
  if (!DateTimeToDayAndTime(value.AsDateTime(), day, ms)) throw EVariantError(kDateTimeOutOfRange);
  return DecodeDayAndTime(day, ms);
}

void PutDateTime(Bytes& out, TDataType type, const Variant& value) {
  const TDateTimeParts d = CalendarParts(value);
  // The parts carry milliseconds and the wire wants microseconds. For example, 250 ms is sent as
  // 250000.
  const std::uint32_t micros = std::uint32_t(d.Millisecond) * kMicrosPerMilli;
  if (type == dtDate) {
    // The date form is the length byte 4, then year (2), month and day.
    out.push_back(kDateLength);
    PutLE(out, static_cast<std::uint16_t>(d.Year), 2);
    out.insert(out.end(), {std::uint8_t(d.Month), std::uint8_t(d.Day)});
  } else if (type == dtTime) {
    // The time form is the length byte 12, then a sign byte of 0 and a day count of 0 (4 bytes),
    // so the time of day is always sent as positive. Hour, minute, second and microseconds (4)
    // follow.
    out.insert(out.end(), {kTimeLength, 0});
    PutLE(out, 0, 4);
    out.insert(out.end(), {std::uint8_t(d.Hour), std::uint8_t(d.Minute), std::uint8_t(d.Second)});
    PutLE(out, micros, 4);
  } else {
    // The date-time form is the length byte 11, then year (2), month, day, hour, minute, second
    // and microseconds (4). The microseconds are always sent, even when they are 0.
    out.push_back(kDateTimeLength);
    PutLE(out, static_cast<std::uint16_t>(d.Year), 2);
    out.insert(out.end(), {std::uint8_t(d.Month), std::uint8_t(d.Day), std::uint8_t(d.Hour), std::uint8_t(d.Minute),
                           std::uint8_t(d.Second)});
    PutLE(out, micros, 4);
  }
}

void PutValue(Bytes& out, const TStmtParam& p, bool unicode) {
  const Variant& v = p.Value;
  switch (p.DataType) {
    // Each width here matches the type code that ConvertInternalTypeMySQLFormat announces. An
    // unsigned type goes one size up so its full range fits in the signed wider code; for example,
    // dtUInt8 255 is sent as the 2-byte value FF 00.
    case dtInt8: out.push_back(static_cast<std::uint8_t>(v.AsInt64())); break;
    case dtBoolean: out.push_back(v.AsBoolean() ? 1 : 0); break;
    case dtInt16:
    case dtUInt8: PutLE(out, static_cast<std::uint64_t>(v.AsInt64()), 2); break;
    case dtInt32:
    case dtUInt16: PutLE(out, static_cast<std::uint64_t>(v.AsInt64()), 4); break;
    case dtInt64:
    case dtUInt32: PutLE(out, static_cast<std::uint64_t>(v.AsInt64()), 8); break;
    case dtSingle:
    case dtFloat:
    // All three are announced as MYSQL_TYPE_DOUBLE, so each is sent as the 8 bytes of a double,
    // copied bit for bit through memcpy.
    case dtCurrency: {
      const double d = v.AsDouble();
      std::uint64_t bits;
      std::memcpy(&bits, &d, 8);
      PutLE(out, bits, 8);
      break;
    }
    case dtBCD:
    // Decimals travel as text, so the server parses the exact digits rather than a rounded double.
    case dtFMTBCD: PutLengthCoded(out, BCDParamDescToStr(p)); break;
    case dtDate:
    case dtTime:
    case dtDateTime: PutDateTime(out, p.DataType, v); break;
    case dtString:
    case dtWideString:
    case dtMemo:
    case dtWideMemo:
    case dtBytes:
    case dtVarBytes:
    case dtBlob: PutTextOrBytes(out, p, unicode); break;
    // Any type not listed here throws EAssertionFailed rather than writing a value the announced
    // type would not match.
    default: InvalidType(p.DataType);
  }
}

// Exact text of a four-decimal fixed-point amount, trailing zeros dropped.
AnsiString CurrencyText(Currency c) {
  const bool negative = c.Scaled < 0;
  // The negation is done in unsigned arithmetic, so even the most negative Scaled has a magnitude
  // that fits.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(c.Scaled) : std::uint64_t(c.Scaled);
  AnsiString text = negative ? "-" : "";
  // Scaled holds the amount times 10000. For example, Scaled -12345000 gives magnitude 12345000
  // and a whole part of 1234.
  text += std::to_string(magnitude / 10000);
  // Adding 10000 keeps the fraction's leading zeros through to_string, and substr(1) drops the
  // added 1. For example, remainder 7 gives 10007, then "0007", so the text ends in ".0007";
  // remainder 5000 gives "5000", trimmed to "5".
  AnsiString fraction = std::to_string(10000 + magnitude % 10000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text.append(1, '.').append(fraction);
  return text;
}

// --- Binary values as text

std::uint64_t LoadLE(std::string_view v, std::size_t width) {
  // Checks the length before any byte is read, so a short value raises 2027 instead of reading
  // past its end.
  if (v.size() < width) throw EMySqlException(CR_MALFORMED_PACKET);
  return LoadLittleEndian(reinterpret_cast<const std::uint8_t*>(v.data()), static_cast<int>(width));
}

AnsiString IntegerText(const TMySqlFieldInfo& field, std::string_view v, std::size_t width) {
  const std::uint64_t raw = LoadLE(v, width);
  AnsiString text;
  if (field.Flags & UNSIGNED_FLAG) {
    text = std::to_string(raw);
  } else {
    // The value is shifted to the top of 64 bits and back with an arithmetic shift, which
    // sign-extends it. For example, width 2 and raw 0xFFFE give shift 48 and the result -2.
    const int shift = int(64 - 8 * width);
    text = std::to_string(static_cast<std::int64_t>(raw << shift) >> shift);
  }
  // ZEROFILL pads on the left up to the column's display length. For example, Length 5 and "42"
  // give "00042".
  if ((field.Flags & ZEROFILL_FLAG) && text.size() < field.Length) text.insert(0, field.Length - text.size(), '0');
  return text;
}

// A floating-point value the way the server prints it: the shortest digits
// that read back as the double (six significant digits for a FLOAT), fixed
// notation while the exponent is from -15 to 14, else an exponent without
// "+" or leading zeros; a column with a fixed number of decimals prints
// exactly that many.
template <typename TFloat>
AnsiString FloatText(const TMySqlFieldInfo& field, TFloat value) {
  constexpr bool isFloat = std::is_same_v<TFloat, float>;
  constexpr int kFloatDigits = 6;
  constexpr int kMinFixedExponent = -15, kMaxFixedExponent = 14;
  char buf[64];
  // A Scale below NOT_FIXED_DEC means the column has a fixed number of decimals. The first
  // snprintf only measures the text, and the second writes it into a string sized for it plus the
  // terminating NUL, which pop_back then removes.
  if (field.Scale < NOT_FIXED_DEC) {
    // A large value in fixed notation runs to hundreds of digits.
    const int n = std::snprintf(nullptr, 0, "%.*f", int(field.Scale), double(value));
    AnsiString text(std::size_t(n) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", int(field.Scale), double(value));
    text.pop_back();
    return text;
  }
  // NaN is the only value that is unequal to itself.
  if (!std::isfinite(value)) return value != value ? "nan" : value > 0 ? "inf" : "-inf";
  // For a float, precision 5 in scientific form gives 6 significant digits. A double with no
  // precision gets the shortest digits that read back as the same value.
  const auto [end, ec] = isFloat ? std::to_chars(buf, buf + sizeof buf, double(value), std::chars_format::scientific,
                                                 kFloatDigits - 1)
                                 : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, std::size_t(end - buf));
  const std::size_t e = sci.find('e');
  int exponent = 0;
  // Skips the '+' of a positive exponent, because from_chars accepts a leading '-' but not a '+'.
  // For example, "1.2345e+03" yields exponent 3.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  std::string digits;
  // Collects the significant digits without the sign and the point, then drops trailing zeros
  // while keeping at least one digit. So "1.2300e+02" becomes "123".
  for (char c : sci.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  AnsiString out = sci[0] == '-' ? "-" : "";
  if (exponent < kMinFixedExponent || exponent > kMaxFixedExponent) {
    out.append(digits, 0, 1);
    if (digits.size() > 1) out.append(1, '.').append(digits, 1);
    return out.append(1, 'e').append(std::to_string(exponent));
  }
  // A negative exponent puts -exponent-1 zeros after "0.". For example, digits "12" with exponent
  // -4 give "0.00012".
  if (exponent < 0) return out.append("0.").append(std::size_t(-exponent - 1), '0').append(digits);
  const std::size_t whole = std::size_t(exponent) + 1;
  // whole is the number of digits before the point. For example, digits "1" with exponent 2 are
  // padded to "100"; digits "12345" with exponent 3 split into "1234.5".
  if (digits.size() <= whole) return out.append(digits).append(whole - digits.size(), '0');
  return out.append(digits, 0, whole).append(1, '.').append(digits, whole);
}

AnsiString Fraction(std::uint32_t micros, std::uint32_t scale) {
  // A scale of 0, or NOT_FIXED_DEC (31), prints no fraction at all.
  if (scale == 0 || scale > kMaxFractionDigits) return {};
  char buf[8];
  // Microseconds are zero-padded to six digits and then cut to scale digits. For example, micros
  // 1500 with scale 3 gives "001500", then ".001".
  std::snprintf(buf, sizeof buf, "%06u", micros % 1000000);
  AnsiString out(1, '.');
  return out.append(buf, scale);
}

AnsiString DateTimeText(const TMySqlFieldInfo& field, std::string_view v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t micros = 0;
  // A binary date value is 0, 4, 7 or 11 bytes long. An empty value leaves every part 0, so it
  // prints as zeros; lengths 1 to 3 are rejected.
  if (!v.empty() && v.size() < kDateLength) throw EMySqlException(CR_MALFORMED_PACKET);
  if (v.size() >= kDateLength) {
    year = unsigned(LoadLE(v, 2));
    month = p[2];
    day = p[3];
  }
  // Seven bytes are the date's 4 bytes plus hour, minute and second. Microseconds start at offset
  // 7.
  if (v.size() >= 7) {
    hour = p[4];
    minute = p[5];
    second = p[6];
  }
  if (v.size() >= kDateTimeLength) micros = std::uint32_t(LoadLE(v.substr(7), 4));
  char buf[40];
  if (field.MyType == MYSQL_TYPE_DATE || field.MyType == MYSQL_TYPE_NEWDATE) {
    // The modulo operations keep each number within the digits its field prints, so the text
    // always fits in buf.
    const int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u", year % 10000, month % 100, day % 100);
    return AnsiString(buf, std::size_t(n));
  }
  const int n = std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", year % 10000, month % 100, day % 100,
                              hour % 100, minute % 100, second % 100);
  return AnsiString(buf, std::size_t(n)) + Fraction(micros, field.Scale);
}

AnsiString TimeText(const TMySqlFieldInfo& field, std::string_view v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
  bool negative = false;
  std::uint64_t hours = 0;
  unsigned minute = 0, second = 0;
  std::uint32_t micros = 0;
  // A binary time is 0, 8 or 12 bytes long: a sign byte, a day count (4), hour, minute, second,
  // and optionally microseconds (4).
  if (!v.empty() && v.size() < 8) throw EMySqlException(CR_MALFORMED_PACKET);
  if (v.size() >= 8) {
    negative = p[0] != 0;
    // Days are folded into the hours, so the hour field can exceed 23. For example, 1 day and 2
    // hours print as "26:".
    hours = LoadLE(v.substr(1), 4) * 24 + p[5];
    minute = p[6];
    second = p[7];
  }
  if (v.size() >= kTimeLength) micros = std::uint32_t(LoadLE(v.substr(8), 4));
  char buf[48];
  const int n = std::snprintf(buf, sizeof buf, "%s%02llu:%02u:%02u", negative ? "-" : "",
                              static_cast<unsigned long long>(hours), minute % 100, second % 100);
  return AnsiString(buf, std::size_t(n)) + Fraction(micros, field.Scale);
}

}  // namespace

// Exposes the internal value encoding to other units without making PutValue itself public.
void AppendParamValue(Bytes& out, const TStmtParam& param, bool unicode) { PutValue(out, param, unicode); }

TDateTimeParts ParamDateTimeParts(const Variant& value) { return CalendarParts(value); }

std::uint8_t ConvertInternalTypeMySQLFormat(TDataType dataType) {
  switch (dataType) {
    case dtUnknown: case dtString: case dtExtString: case dtWideString: case dtExtWideString: case dtBCD:
    case dtFMTBCD: case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob: case dtMemo: case dtWideMemo:
      return MYSQL_TYPE_VAR_STRING;
    case dtInt8: case dtBoolean: return MYSQL_TYPE_TINY;
    case dtInt16: case dtUInt8: return MYSQL_TYPE_SHORT;
    case dtInt32: case dtUInt16: return MYSQL_TYPE_LONG;
    case dtInt64: case dtUInt32: case dtUInt64: return MYSQL_TYPE_LONGLONG;
    case dtSingle: case dtFloat: case dtCurrency: return MYSQL_TYPE_DOUBLE;
    case dtDate: return MYSQL_TYPE_DATE;
    case dtTime: return MYSQL_TYPE_TIME;
    case dtDateTime: return MYSQL_TYPE_DATETIME;
    default: InvalidType(dataType);
  }
}

AnsiString BCDParamDescToStr(const TStmtParam& param) {
  if (param.DataType == dtBCD) return CurrencyText(param.Value.AsCurrency());
  return StringToAnsi(param.Value.AsString());
}

// Reads the fixed offsets of the first reply packet: id at +1, columns at +5, parameters at +7. A
// non-zero status byte is rejected as malformed, the same as a short packet.
TPrepareReply ParsePrepareReply(std::span<const std::uint8_t> packet) {
  if (packet.size() < kPrepareReplyLength || packet[0] != kPrepareOk) throw EMySqlException(CR_MALFORMED_PACKET);
  TPrepareReply r;
  r.StmtId = static_cast<std::uint32_t>(LoadLittleEndian(packet.data() + 1, 4));
  r.FieldCount = static_cast<std::uint32_t>(LoadLittleEndian(packet.data() + 5, 2));
  r.ParamCount = static_cast<std::uint32_t>(LoadLittleEndian(packet.data() + 7, 2));
  return r;
}

void AppendExecuteParams(Bytes& out, std::span<const TStmtParam> params, std::uint32_t paramCount, bool unicode,
                         std::vector<std::uint8_t>& sentTypes) {
  // A leading function result is described but never sent, so it takes no place in the count or
  // the bitmap.
  const std::size_t skip = !params.empty() && params[0].IsResult ? 1 : 0;
  // With no parameters or mismatched counts, nothing is appended, and the packet carries only its
  // fixed header.
  if (paramCount == 0 || params.size() - skip != paramCount) return;
  params = params.subspan(skip);
  const std::size_t bitmapAt = out.size();
  // The bitmap is sized and zeroed first and bits are set as NULLs are found. For example, 10
  // parameters need 2 bytes, and parameter 9 is bit 1 of the second byte.
  out.resize(bitmapAt + (paramCount + 7) / 8, 0);
  std::vector<std::uint8_t> types(paramCount);
  // Types are re-sent when the count differs from the last execution. Because of the short-circuit
  // in the loop, sentTypes is only indexed when its size equals paramCount.
  bool changed = sentTypes.size() != paramCount;
  for (std::size_t n = 0; n < paramCount; ++n) {
    if (params[n].IsNull || params[n].Value.IsClear()) out[bitmapAt + n / 8] |= std::uint8_t(1u << (n % 8));
    types[n] = ConvertInternalTypeMySQLFormat(params[n].DataType);
    changed = changed || types[n] != sentTypes[n];
  }
  out.push_back(changed ? 1 : 0);
  if (changed) {
    // Each type is sent as a 2-byte pair whose second byte is left 0.
    for (std::uint8_t t : types) out.insert(out.end(), {t, 0});
    sentTypes = std::move(types);
  }
  // Values are written only for parameters whose NULL bit is clear, in parameter order, after the
  // types.
  for (std::size_t n = 0; n < paramCount; ++n)
    if (!(out[bitmapAt + n / 8] & (1u << (n % 8)))) PutValue(out, params[n], unicode);
}

AnsiString BinaryValueToText(const TMySqlFieldInfo& field, std::string_view value) {
  switch (field.MyType) {
    case MYSQL_TYPE_TINY: return IntegerText(field, value, 1);
    case MYSQL_TYPE_SHORT: return IntegerText(field, value, 2);
    case MYSQL_TYPE_YEAR: {
      TMySqlFieldInfo year = field;
      // YEAR is printed as an unsigned, zero-filled 4-digit number whatever flags the column
      // carries. For example, 5 becomes "0005".
      year.Flags |= ZEROFILL_FLAG | UNSIGNED_FLAG;
      year.Length = 4;
      return IntegerText(year, value, 2);
    }
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24: return IntegerText(field, value, 4);
    case MYSQL_TYPE_LONGLONG: return IntegerText(field, value, 8);
    case MYSQL_TYPE_FLOAT: {
      float f;
      const std::uint32_t bits = std::uint32_t(LoadLE(value, 4));
      std::memcpy(&f, &bits, 4);
      return FloatText(field, f);
    }
    case MYSQL_TYPE_DOUBLE: {
      double d;
      const std::uint64_t bits = LoadLE(value, 8);
      std::memcpy(&d, &bits, 8);
      return FloatText(field, d);
    }
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP: return DateTimeText(field, value);
    case MYSQL_TYPE_TIME: return TimeText(field, value);
    // Text, decimal, blob and any other types already arrive as their text bytes and are returned
    // unchanged.
    default: return AnsiString(value);
  }
}

// --- TMySqlStmt

TMySqlStmt::TMySqlStmt(TMySqlSession* session) : fsession(session) { assert(session != nullptr); }

// The result is released first so that ClearResult inside Close has nothing left to detach.
// Exceptions are swallowed because a destructor must not throw.
TMySqlStmt::~TMySqlStmt() {
  try {
    fresult.reset();
    Close();
  } catch (const Exception&) {
  }
}

void TMySqlStmt::CheckInvariants() const {
  assert(fstate != psUnknown || (fstmtId == 0 && FSendedTypes.empty()));
  assert(!fresult || fsession != nullptr);
}

void TMySqlStmt::SetLastError(std::uint32_t number, const String& message, bool isServerError) {
  Ferrno = number;
  Ferror = message;
  FIsServerError = isServerError;
}

void TMySqlStmt::ClearResult() {
  // The session may still point at this statement's result set, so that pointer is cleared before
  // the object it names is destroyed.
  if (fresult && fsession->ResultSet() == fresult.get()) fsession->SetResultSet(nullptr);
  fresult.reset();
}

void TMySqlStmt::Prepare(const char* query, int length) {
  SendPrepare(query, length, nullptr);
  ReadPrepare();
}

void TMySqlStmt::SendPrepare(const char* query, int length, std::mutex* buildLock) {
  // A statement prepared again starts afresh on the server: the old one is
  // deallocated (no statement left behind) and the types are sent again.
  Close();
  fsession->SendCommand(scPrepare, reinterpret_cast<const std::uint8_t*>(query), length, buildLock);
}

void TMySqlStmt::ReadPrepare() {
  try {
    ReadPrepareReply();
  } catch (const EMySqlException& e) {
    // An error packet ends the reply; a reply this client cannot read leaves
    // definitions of unknown number behind: the connection is given up.
    if (!e.IsServerError()) fsession->Abandon(e);
    throw;
  }
}

void TMySqlStmt::ReadPrepareReply() {
  TMySqlNet& net = *fsession->net;
  // Only the first packet is read here; the parameter and column definitions that follow are
  // consumed below.
  net.ReceiveRow();
  const TPrepareReply reply = ParsePrepareReply({net.Row(), std::size_t(net.Length())});
  fstmtId = reply.StmtId;
  fstate = psPrepare;
  fparamCount = reply.ParamCount;
  ffieldCount = reply.FieldCount;
  ClearResult();
  if (fparamCount > 0) {
    // Parameter definitions are read and discarded through a throwaway result set, leaving the
    // connection at the column definitions.
    TMySqlResultSet params(fsession, 0, {});
    params.SkipRows(static_cast<int>(fparamCount));
  }
  if (ffieldCount > 0) {
    // With autocommit off, the session's status is marked as inside a transaction once a statement
    // returning columns is prepared.
    if (!(fsession->serverStatus & SERVER_STATUS_AUTOCOMMIT)) fsession->serverStatus |= SERVER_STATUS_IN_TRANS;
    TMySqlResultSet reader(fsession, 0, {});
    // Column definitions are read with one reader and handed to the result set that stays with the
    // statement.
    std::vector<TMySqlFieldInfo> fields = reader.ReadFieldsInfo(ffieldCount);
    fresult = std::make_unique<TMySqlResultSet>(fsession, ffieldCount, std::move(fields));
  }
  CheckInvariants();
}

void TMySqlStmt::Execute(std::span<const TStmtParam> Params, bool Unicode) {
  FParamBlock.clear();
  // Fixed header: statement id, no-cursor flag, iteration count 1. The buffer is cleared and
  // refilled on every call, keeping its capacity.
  PutLE(FParamBlock, fstmtId, 4);
  FParamBlock.push_back(kNoCursor);
  PutLE(FParamBlock, kIterations, 4);
  AppendExecuteParams(FParamBlock, Params, fparamCount, Unicode, FSendedTypes);
  fsession->SimpleCommand(scExecute, FParamBlock.data(), static_cast<int>(FParamBlock.size()), true);
  fsession->ReadQueryResult();
  TakeResult();
  // The state becomes psExecute only after the reply is read, so a failed execution leaves the
  // previous state.
  fstate = psExecute;
  CheckInvariants();
}

void TMySqlStmt::TakeResult() {
  ClearResult();
  // Only a reply with columns (msGetResult) creates a result set. The session's field list is
  // moved out and reset, and its status is set to msUseResult.
  if (fsession->status == msGetResult) {
    ffieldCount = fsession->fieldCount;
    fresult = std::make_unique<TMySqlResultSet>(fsession, ffieldCount, std::move(fsession->fields));
    fsession->fields.clear();
    fsession->fieldCount = 0;
    fsession->status = msUseResult;
  }
  // Copied for every reply, with or without rows.
  faffectedRows = fsession->affectedRows;
}

bool TMySqlStmt::NextResult() {
  // Only a session in msReady state can move on. It is told whether this statement held a result.
  if (fsession->status != msReady || !fsession->NextResult(fresult != nullptr)) return false;
  TakeResult();
  // Every further result is read in the binary row format.
  if (fresult) fresult->SetIsPrepared(true);
  return true;
}

void TMySqlStmt::BindResult() {
  if (fstate == psUnknown) throw EMySqlException(CR_NO_PREPARE_STMT);
  // Fails unless a result exists whose column count matches the count this statement recorded.
  if (!fresult || ffieldCount == 0 || fresult->FieldCount() != ffieldCount) throw EMySqlException(CR_UNKNOWN_ERROR);
  fresult->SetIsPrepared(true);
}

int TMySqlStmt::Fetch(TMySqlBinds& binds) {
  if (!fresult) return MYSQL_NO_DATA;
  // The row is described in binds on success; an absent or exhausted result returns MYSQL_NO_DATA.
  if (fresult->Fetch(&binds)) return 0;
  return MYSQL_NO_DATA;
}

// A procedure call's further results and its closing status go with it:
// the next command must find the connection ready.
void TMySqlStmt::FreeResult() {
  fsession->FreeQuery();
  // Further results are read and freed one by one until none is left.
  if (fsession->SkipPacket())
    while (fsession->NextResult(true)) fsession->FreeQuery();
  ClearResult();
}

void TMySqlStmt::Close() {
  fsession->FreeQuery();
  if (fstate != psUnknown) {
    // The id is copied and the state cleared before sending. If the command throws, the object has
    // still left psUnknown's invariants intact.
    const std::uint32_t id = fstmtId;
    fstate = psUnknown;
    fstmtId = 0;
    std::uint8_t args[4];
    // Encodes the 4-byte statement id least significant byte first, the payload of the close
    // command.
    for (int i = 0; i < 4; ++i) args[i] = static_cast<std::uint8_t>(id >> (8 * i));
    // No command is sent on a closed session. The local state is reset all the same.
    if (!fsession->IsClosed()) fsession->SimpleCommand(scCloseStmt, args, 4, true);
  }
  // The cached types are cleared, so the next execution after a new prepare sends its types again.
  FSendedTypes.clear();
  fparamCount = 0;
  ffieldCount = 0;
  ClearResult();
  CheckInvariants();
}

}  // namespace vl
