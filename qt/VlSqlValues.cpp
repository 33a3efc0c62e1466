// Values between the framework and Qt (see VlSqlValues.h for the rules).
#include "qt/VlSqlValues.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cstdlib>

#include "core/CRAccess.h"
#include "platform/Calendar.h"
#include "platform/DataTypes.h"

namespace vl::qt {

namespace {

// Qt's milliseconds per day is widened to 64 bits before it is scaled, since 86,400,000,000
// microseconds do not fit in an int.
constexpr std::int64_t kMicrosecondsPerDay = std::int64_t(kMSecsPerDay) * 1000;
constexpr std::int64_t kMicrosecondsPerHour = std::int64_t(3600) * 1000000;

// The day number goes through the framework's civil calendar; QDate takes the year, month and day
// as they are.
QDate ToQDate(std::int64_t dayNumber) {
  const TCivilDate d = DayNumberToDate(dayNumber);
  return QDate(int(d.Year), d.Month, d.Day);
}

// A TIME value (a signed span of days) as "[-]HH:MM:SS[.fraction]", the
// fraction with `scale` digits.
QString TimeText(DateTime value, int scale) {
  // The value's day counts from kDateTimeOriginDay. The span's whole days are its distance from
  // that day, plus the time of day. For example, one day and 2:30 past the origin gives total
  // 95,400,000,000 µs, which is "26:30:00".
  std::int64_t day = 0, us = 0;
  if (!DateTimeToDayAndMicroseconds(value, day, us)) return QString();
  const std::int64_t total = std::llabs(day - kDateTimeOriginDay) * kMicrosecondsPerDay + us;
  const std::int64_t hours = total / kMicrosecondsPerHour;
  const std::int64_t rest = total % kMicrosecondsPerHour;
  // Hours are not wrapped at 24 and have at least two digits; the sign comes from the raw value.
  QString text = QStringLiteral("%1%2:%3:%4")
                     .arg(value.Value < 0 ? QStringLiteral("-") : QString())
                     .arg(hours, 2, 10, QLatin1Char('0'))
                     .arg(rest / 60000000, 2, 10, QLatin1Char('0'))
                     .arg(rest / 1000000 % 60, 2, 10, QLatin1Char('0'));
  if (scale > 0) {
    // The microseconds are padded to six digits and then cut to the scale. Scale 3 with 123456 µs
    // gives ".123", and any scale above 6 still gives six digits.
    const QString fraction = QStringLiteral("%1").arg(rest % 1000000, 6, 10, QLatin1Char('0'));
    text += QLatin1Char('.') + fraction.left(std::min(scale, 6));
  }
  return text;
}

// These Qt integer types fit in an int; the unsigned ones are read through int64 and narrowed to
// uint, so a UInt32 of 4000000000 keeps its value.
bool IsIntType(int id) { return id == QMetaType::Char || id == QMetaType::Short || id == QMetaType::Int; }
bool IsUIntType(int id) { return id == QMetaType::UChar || id == QMetaType::UShort || id == QMetaType::UInt; }

}  // namespace

// Precision is milliseconds, so any microseconds below a millisecond are dropped. A value that
// cannot be split gives an invalid QDateTime.
QDateTime ToQDateTime(DateTime value) {
  std::int64_t day = 0, us = 0;
  if (!DateTimeToDayAndMicroseconds(value, day, us)) return QDateTime();
  return QDateTime(ToQDate(day), QTime::fromMSecsSinceStartOfDay(int(us / 1000)));
}

// The inverse, at millisecond precision; the date and time are taken as the QDateTime shows them,
// with no zone conversion.
DateTime FromQDateTime(const QDateTime& value) {
  const QDate d = value.date();
  return DayAndTimeToDateTime(DateToDayNumber(d.year(), d.month(), d.day()), value.time().msecsSinceStartOfDay());
}

// Keyed on the mapped data type. All decimal and currency types become double, and every type not
// listed, TIME among them, is read as a string.
QMetaType FieldMetaType(const TFieldDesc& field) {
  switch (field.GetMappedDataType()) {
    case dtInt8: return QMetaType(QMetaType::Char);
    case dtInt16: return QMetaType(QMetaType::Short);
    case dtInt32: return QMetaType(QMetaType::Int);
    case dtInt64: return QMetaType(QMetaType::LongLong);
    case dtUInt8: return QMetaType(QMetaType::UChar);
    case dtUInt16: return QMetaType(QMetaType::UShort);
    case dtUInt32: return QMetaType(QMetaType::UInt);
    case dtUInt64: return QMetaType(QMetaType::ULongLong);
    case dtSingle: case dtFloat: case dtExtended: case dtCurrency: case dtBCD: case dtFMTBCD:
      return QMetaType(QMetaType::Double);
    case dtBoolean: return QMetaType(QMetaType::Bool);
    case dtDate: return QMetaType(QMetaType::QDate);
    case dtDateTime: case dtSQLTimeStamp: case dtSQLTimeStampOffset: return QMetaType(QMetaType::QDateTime);
    case dtBytes: case dtVarBytes: case dtExtVarBytes: case dtBlob: return QMetaType(QMetaType::QByteArray);
    default: return QMetaType(QMetaType::QString);  // texts, TIME, GUIDs
  }
}

QSqlField ToQSqlField(const TFieldDesc& field, const QString& tableName) {
  // Qt's precision carries the field's scale, and its length carries the field's length.
  QSqlField f(ToQString(field.FName), FieldMetaType(field), tableName);
  // An auto-increment column is NOT NULL although a NULL may be written to it.
  f.setRequired(field.FRequired || field.FIsAutoIncrement);
  f.setLength(field.FLength);
  f.setPrecision(field.FScale);
  f.setAutoValue(field.FIsAutoIncrement);
  f.setReadOnly(field.FReadOnly);
  return f;
}

// A clear value gives a null QVariant of the column's type, so the null and the type agree. The
// target type, not the value's own type, picks the conversion.
QVariant ToQVariant(const Variant& value, QMetaType type, int scale) {
  if (value.IsClear()) return QVariant(type);
  const int id = type.id();
  if (IsIntType(id)) return QVariant(value.AsInteger());
  if (IsUIntType(id)) return QVariant(uint(value.AsInt64()));
  switch (id) {
    case QMetaType::LongLong: return QVariant(qlonglong(value.AsInt64()));
    case QMetaType::ULongLong:
      // The full unsigned range passes through its decimal text.
      if (value.Type() == VarType::vtUInt64) return QVariant(ToQString(value.AsString()).toULongLong());
      // Any other value comes through AsInt64.
      return QVariant(qulonglong(value.AsInt64()));
    case QMetaType::Double: return QVariant(value.AsDouble());
    case QMetaType::Bool: return QVariant(value.AsBoolean());
    case QMetaType::QDate: {
      std::int64_t day = 0;
      std::int32_t ms = 0;
      // Only the day is kept; a value that cannot be split gives a null QVariant of the date type.
      if (!DateTimeToDayAndTime(value.AsDateTime(), day, ms)) return QVariant(type);
      return QVariant(ToQDate(day));
    }
    case QMetaType::QDateTime: return QVariant(ToQDateTime(value.AsDateTime()));
    case QMetaType::QByteArray: {
      const Bytes bytes = value.AsBytes();
      return QVariant(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    }
    default:
      // A date value under a string column is a TIME span, written with the column's scale; any
      // other value is given as its text.
      if (value.Type() == VarType::vtDate) return QVariant(TimeText(value.AsDateTime(), scale));
      if (const String* s = value.StringIf()) return QVariant(ToQString(*s));
      return QVariant(ToQString(value.AsString()));
  }
}

// The framework data type is set from the Qt type even for a null value, so a NULL parameter is
// still typed. The returned value is clear whenever the QVariant is null.
Variant FromQVariant(const QVariant& value, TDataType& dataType) {
  switch (value.metaType().id()) {
    case QMetaType::Bool: dataType = dtBoolean; return value.isNull() ? Variant::Null() : Variant(value.toBool());
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::Short: case QMetaType::Int:
    case QMetaType::UChar: case QMetaType::UShort:
      dataType = dtInteger;
      return value.isNull() ? Variant::Null() : Variant(std::int32_t(value.toInt()));
    // UInt and Long widen to 64 bits, so a UInt of 4000000000 keeps its value.
    case QMetaType::UInt: case QMetaType::Long: case QMetaType::LongLong:
      dataType = dtLargeint;
      return value.isNull() ? Variant::Null() : Variant(std::int64_t(value.toLongLong()));
    // ULong and ULongLong keep an unsigned type, so values above the int64 range still pass.
    case QMetaType::ULong: case QMetaType::ULongLong:
      dataType = dtUInt64;
      return value.isNull() ? Variant::Null() : Variant(std::uint64_t(value.toULongLong()));
    case QMetaType::Float: case QMetaType::Double:
      dataType = dtFloat;
      return value.isNull() ? Variant::Null() : Variant(value.toDouble());
    case QMetaType::QDate: {
      dataType = dtDate;
      if (value.isNull()) return Variant::Null();
      const QDate d = value.toDate();
      // A date binds as a date-time at midnight of that day.
      return Variant(DayAndTimeToDateTime(DateToDayNumber(d.year(), d.month(), d.day()), 0));
    }
    case QMetaType::QTime: {
      dataType = dtTime;
      if (value.isNull()) return Variant::Null();
      // A QTime becomes a span on the origin day at millisecond precision, which is the form
      // TimeText reads back as zero whole days.
      return Variant(DayAndTimeToDateTime(kDateTimeOriginDay, value.toTime().msecsSinceStartOfDay()));
    }
    case QMetaType::QDateTime:
      dataType = dtDateTime;
      return value.isNull() ? Variant::Null() : Variant(FromQDateTime(value.toDateTime()));
    case QMetaType::QByteArray: {
      dataType = dtBlob;
      if (value.isNull()) return Variant::Null();
      const QByteArray b = value.toByteArray();
      return Variant(Bytes(reinterpret_cast<const std::uint8_t*>(b.constData()),
                           reinterpret_cast<const std::uint8_t*>(b.constData()) + b.size()));
    }
    // An invalid or nullptr QVariant binds as a NULL string.
    case QMetaType::UnknownType: case QMetaType::Nullptr:
      dataType = dtString;
      return Variant::Null();
    default:
      // Any other type binds as wide text through QVariant::toString.
      dataType = dtWideString;
      return value.isNull() ? Variant::Null() : Variant(FromQString(value.toString()));
  }
}

}  // namespace vl::qt
