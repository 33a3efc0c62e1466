// Values between the framework and Qt: the Qt type of a field, a field's
// value as the QVariant a result hands out, a bound QVariant as a parameter
// value of the contract, and texts between String and QString.
//
// The Qt types follow what Qt applications of MySQL expect: TINYINT is
// char, SMALLINT short, INT int, BIGINT qlonglong (unsigned kinds their
// unsigned types), the decimal kinds double, DATE QDate, DATETIME and
// TIMESTAMP QDateTime (local time, milliseconds truncated, never rounded),
// TIME a QString ("[-]HHH:MM:SS[.fraction]": it exceeds a day), texts
// QString and bytes QByteArray. Integers below int's width are handed out
// as int (unsigned: uint), as Qt's own MySQL driver does. BIT is a number.
#pragma once

#include <QMetaType>
#include <QSqlField>
#include <QString>
#include <QVariant>

#include "core/MemData.h"
#include "platform/Variant.h"

namespace vl::qt {

inline QString ToQString(StringView s) {
  return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}
inline String FromQString(const QString& s) {
  return String(reinterpret_cast<const char16_t*>(s.utf16()), std::size_t(s.size()));
}

// The Qt type of a field's values.
QMetaType FieldMetaType(const TFieldDesc& field);
// A field's description as a QSqlField (no value).
QSqlField ToQSqlField(const TFieldDesc& field, const QString& tableName);
// A value read from a field of Qt type `type` (scale: the field's digits
// of a second) as the QVariant handed out; a null value is a null QVariant
// of `type`.
QVariant ToQVariant(const Variant& value, QMetaType type, int scale);
// A bound value and the data type of the parameter that carries it.
Variant FromQVariant(const QVariant& value, TDataType& dataType);
// A date-time as a QDateTime in local time, milliseconds truncated.
QDateTime ToQDateTime(DateTime value);
DateTime FromQDateTime(const QDateTime& value);

}  // namespace vl::qt
