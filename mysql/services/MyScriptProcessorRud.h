// Unit MyScriptProcessorRud: the MySQL rules of the script runner. DELIMITER
// as the first word of a statement changes the delimiter; a routine, trigger
// or event definition (CREATE [OR REPLACE] ... FUNCTION | PROCEDURE |
// TRIGGER | EVENT) keeps the delimiter inside its BEGIN ... END body; batches
// need a 4.1 client and server. A stream's statements go out as the bytes
// they were read from: a UTF-8 or UTF-16 stream runs with the session
// switched to Unicode (character set included), an 8-bit one in the 8-bit
// code page, and the script's own SET NAMES tells the server what they are;
// the run ends with the connection's own character set applied again.
#pragma once

#include "mysql/provider/MyClassesRud.h"
#include "sql/services/DAScript.h"

namespace vl {

// Invariants: FBeginCount >= 0; FPendingEnd only for ST_SPECIFIC_SQL;
// FStreamRun only while a run over a stream is in progress; FSwitchedUnicode
// only while such a run over a Unicode stream is.
class TMyScriptProcessor : public TDAScriptProcessor {
 public:
  using TDAScriptProcessor::TDAScriptProcessor;
  static std::unique_ptr<TDAScriptProcessor> Create(TDAScript* owner) {
    return std::make_unique<TMyScriptProcessor>(owner);
  }

  const TSQLParserClass& GetParserClass() const override;
  void Reset() override;
  // Backslashes escape in quoted texts unless the session is in
  // NO_BACKSLASH_ESCAPES mode.
  void ConfigureParser(TSQLParser& parser) override;
  void CheckLexem(int code, const String& lexem, int& statementType, bool& omit) override;
  bool IsSpecificSQL(int statementType) override;
  bool CanOptimize(const String& sql, int statementType) override;
  bool IsBlankEndsDelimeter() const override { return true; }
  void DoBeforeStatementExecute(String& sql, int statementType, bool& omit) override;
  bool IsSilentAbort(const std::exception& e) const override;
  void GetBatchResult(TCRCommand& command, std::int32_t& done, std::int64_t& rows) override;
  void EndRun() override;

 private:
  TMySQLConnection* Connection() const;
  void CountBlocks(int code, const String& lexem);

  int FPrevCode = 0;
  int FLexemNo = 0;
  int FBeginCount = 0;
  bool FPendingEnd = false;         // END read; the next word tells what it ends
  bool FSeekRoutineWord = false;    // behind CREATE or ALTER, before the object kind
  bool FSwitchedUnicode = false;
  bool FOldUseUnicode = false;
  bool FStreamRun = false;
};

}  // namespace vl
