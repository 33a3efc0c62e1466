// The results of VlSqlDriver: one record set of the driver's connection per
// statement. A text statement (reset) runs at once; a prepared one
// (prepare + exec) has its placeholders read once and runs with the bound
// values written into it by the connection's escaper, one round trip per
// exec, so its results have the types of text results (a statement whose
// result depends on its bound values, "SELECT ?", is described by the values
// it ran with). A "CALL" with OUT or INOUT values bound becomes the
// provider's call of the routine, whose OUT values come back into the bound
// values. A
// forward-only result fetches in blocks and keeps only the current one;
// a scrollable one fetches every row at its first step, so that size()
// answers and seek() is direct. Values are read from the current record on
// demand (VlSqlValues.h has the type rules).
//
// Invariants: FRecord is a record buffer of FSet while FSet is open;
// FFields holds FSet's visible fields in column order with FTypes their Qt
// types; FPosition is the 0-based row FRecord holds, -1 before the first.
#pragma once

#include <QMetaType>
#include <QSqlError>
#include <QSqlField>
#include <QSqlResult>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/CRAccess.h"

class VlSqlDriver;

// The error of a failed step as Qt reports it: "QVERSALUME: " and what
// failed as the driver text, the server's text as the database text and its
// error number as the native code.
QSqlError MakeVlSqlError(const std::exception& e, QSqlError::ErrorType type, const char* failure);

class VlSqlResult : public QSqlResult {
 public:
  explicit VlSqlResult(const VlSqlDriver* driver);
  ~VlSqlResult() override;

  QVariant handle() const override;

 protected:
  bool reset(const QString& query) override;
  bool prepare(const QString& query) override;
  bool exec() override;
  bool fetch(int index) override;
  bool fetchNext() override;
  bool fetchPrevious() override;
  bool fetchFirst() override;
  bool fetchLast() override;
  QVariant data(int column) override;
  bool isNull(int column) override;
  int size() override;
  int numRowsAffected() override;
  QVariant lastInsertId() const override;
  QSqlRecord record() const override;
  bool nextResult() override;
  void detachFromResultSet() override;

 private:
  // The statement's record set on the driver's connection, not yet opened.
  bool NewSet(const QString& sql, bool scanParams);
  // Opens FSet (the statement runs); false with the error set.
  bool Run(QSqlError::ErrorType errorType, const char* failure);
  void AfterOpen();
  void CloseSet();
  void Fail(const std::exception& e, QSqlError::ErrorType type, const char* failure);
  bool Seek(int index);
  // Makes FSet's "CALL name(...)" the provider's call of the routine; false
  // for another statement.
  bool PrepareProcCall();
  const VlSqlDriver* Driver() const;

  std::unique_ptr<vl::TCRRecordSet> FSet;
  std::unique_ptr<std::uint8_t[], void (*)(std::uint8_t*)> FRecord{nullptr, vl::TMemData::FreeRecBuf};
  std::vector<vl::TFieldDesc*> FFields;
  std::vector<QMetaType> FTypes;
  int FPosition = -1;
  bool FOpen = false;       // FSet holds a result set
  bool FProcCall = false;   // FSet runs the provider's call of a routine
  std::int64_t FRowsAffected = -1;
  QVariant FLastInsertId;
};
