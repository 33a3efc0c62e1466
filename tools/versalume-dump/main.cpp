// versalume-dump: backs up a database's tables, views and rows as an SQL
// script (TDADump with the MySQL dump processor) and restores such a script
// (--restore FILE). It takes versalume-sql's connection flags through the
// tools' shared parser; on a terminal a progress line shows the object, i of
// n and the percentage (for a restore, the percentage of the file).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mysql/services/MyDumpProcessorRud.h"
#include "tools/common/ConnectionOptions.h"
#include "tools/common/OptionParser.h"
#include "tools/common/SessionMonitor.h"

namespace vl::tools {
namespace {

const std::string kUsage = std::string(
    "Usage: versalume-dump [OPTIONS] database [tables]\n"
    "       versalume-dump [OPTIONS] --databases db ...\n"
    "       versalume-dump [OPTIONS] --restore FILE [database]\n"
    "      --databases          every argument is a database; the script creates and selects each\n"
    "      --tables             the arguments after the database are tables (the default)\n"
    "  -r, --result-file=file   write the script to this file (replaced only when the backup succeeds)\n"
    "      --restore=file       run the script of this file\n"
    "      --no-data            structure only\n"
    "      --hex-blob           binary values as 0x... literals\n"
    "      --default-character-set=name  connection character set (default utf8mb4); a restore\n"
    "                           reads a script without byte-order mark as UTF-8 when it is valid\n"
    "                           UTF-8 (else as 8-bit text), sends it as it is and lets its\n"
    "                           SET NAMES tell the server its character set\n") +
    kConnectionUsage + "  -?, --help               this text\n";

// Names holds the positional words in order. With --databases each is a database; otherwise the
// first is the database and the rest are tables; with --restore the first, if given, is the
// database the script runs in.
struct TDumpOptions : TConnectionOptions {
  std::vector<std::string> Names;
  bool Databases = false;
  bool NoData = false;
  bool HexBlob = false;
  std::string ResultFile, RestoreFile;
};

[[noreturn]] void UsageError(const std::string& message) { tools::UsageError("versalume-dump", kUsage, message); }

TDumpOptions ParseOptions(int argc, char** argv) {
  TDumpOptions o;
  // This is the tool's default. It is set before Parse, so a character set parsed later can
  // replace it.
  o.Charset = o.DefaultCharset = "utf8mb4";
  TOptionParser parser("versalume-dump", kUsage);
  AddConnectionOptions(parser, o);
  parser.Flag(0, "databases", [&o] { o.Databases = true; });
  // --databases and --tables set one field, so the last one given wins.
  parser.Flag(0, "tables", [&o] { o.Databases = false; });
  parser.Value('r', "result-file", [&o](const std::string& v) { o.ResultFile = v; });
  parser.Value(0, "restore", [&o](const std::string& v) { o.RestoreFile = v; });
  parser.Flag(0, "no-data", [&o] { o.NoData = true; });
  parser.Flag(0, "hex-blob", [&o] { o.HexBlob = true; });
  parser.Parse(argc, argv, [&o](const std::string& word) { o.Names.push_back(word); });
  try {
    // An inconsistent connection option becomes a usage error (status 2), not a runtime failure
    // (status 1).
    FinishConnectionOptions(o);
  } catch (const EConnectionOptionError& e) {
    UsageError(e.what());
  }
  // A backup needs a database; a restore can run with none.
  if (o.RestoreFile.empty() && o.Names.empty()) UsageError("no database given");
  return o;
}

// The progress line, rewritten in place; only on a terminal.
class TProgress {
 public:
  // The progress line goes to standard error, so a script on standard output never has progress
  // text mixed into it.
  TProgress() : FOn(::isatty(STDERR_FILENO) != 0) {}
  // Ends the rewritten line, so whatever is printed next starts on a fresh line.
  ~TProgress() {
    if (FOn && FShown) std::fputs("\n", stderr);
  }
  // Repeated callbacks with the same object and percentage draw nothing. num is 0-based: num 0,
  // count 3 prints "1 of 3". \r and \033[K return to the line start and erase the old text.
  void Backup(const String& object, std::int32_t num, std::int32_t count, std::int32_t percent) {
    if (!FOn || (object == FObject && percent == FPercent)) return;
    FObject = object;
    FPercent = percent;
    std::fprintf(stderr, "\r\033[K%s  %d of %d  %d%%", StringToUtf8(object).c_str(), num + 1, count, percent);
    FShown = true;
  }
  void Restore(std::int32_t percent) {
    // FPercent is shared with Backup; its start value of -1 matches no percentage, so the first
    // call always draws.
    if (!FOn || percent == FPercent) return;
    FPercent = percent;
    std::fprintf(stderr, "\r\033[Krestore  %d%%", percent);
    FShown = true;
  }

 private:
  bool FOn;
  bool FShown = false;
  String FObject;
  std::int32_t FPercent = -1;
};

// std::size counts the terminator, so the mark is std::size(kBomUtf8) - 1 = 3 bytes.
constexpr char kBomUtf8[] = "\xEF\xBB\xBF";

// The databases one after the other, each from its own backup; only the
// first keeps its byte-order mark.
void BackupDatabases(TMySQLConnection& c, TDADump& dump, const TDumpOptions& o, std::ostream& out) {
  // "shop orders items" backs up shop with tables orders and items. With --databases, "a b" backs
  // up a and then b, with no table list.
  const std::vector<std::string> databases = o.Databases ? o.Names : std::vector<std::string>{o.Names.front()};
  const std::vector<std::string> tables =
      o.Databases ? std::vector<std::string>{} : std::vector<std::string>(o.Names.begin() + 1, o.Names.end());
  // The names are quoted with backticks and added once, before the loop; in --databases mode the
  // list stays empty.
  for (const std::string& t : tables) dump.Tables().push_back(u"`" + Utf8ToString(t) + u"`");
  for (std::size_t i = 0; i < databases.size(); ++i) {
    // Each backup reads the database the connection has selected, so it is switched before each
    // one.
    c.SetDatabase(Utf8ToString(databases[i]));
    if (i == 0) {
      dump.BackupToStream(out);
      continue;
    }
    // Later databases go through a buffer so that a leading byte-order mark can be cut; otherwise
    // the joined script would carry a mark in mid-file.
    std::ostringstream part;
    dump.BackupToStream(part);
    const std::string text = part.str();
    out << std::string_view(text).substr(text.starts_with(kBomUtf8) ? std::size(kBomUtf8) - 1 : 0);
  }
}

int Main(int argc, char** argv) {
  const TDumpOptions o = ParseOptions(argc, argv);
  TMySQLConnection c;
  TConnectionOptions settings = o;
  // For a restore, a given name becomes the connection's database, so the script's unqualified
  // statements run there.
  if (!o.RestoreFile.empty() && !o.Names.empty()) settings.Database = o.Names.front();
  try {
    ConfigureConnection(c, settings, ConnectionPassword(o));
  } catch (const EConnectionOptionError& e) {
    UsageError(e.what());
  }
  // utf8mb4 backups are 8-bit UTF-8 scripts, which the standard client reads.
  // (A restore sends a script's text as the bytes it was read from.)
  if (o.Charset == "utf8mb4") c.SetProp(prUseUnicode, false);
  // The provider's connection and commands report to the monitor themselves.
  std::unique_ptr<TSessionMonitor> monitor;
  // A bad address is a usage error, raised before connecting. The monitor lives until Main
  // returns, so the connect and every statement below run while it is active.
  if (o.Monitor) {
    const std::optional<TDBMonitorOptions> target = ParseMonitorTarget(*o.Monitor);
    if (!target) UsageError("invalid monitor address '" + *o.Monitor + "'");
    monitor = std::make_unique<TSessionMonitor>(*target);
  }
  // Declared before dump, so dump, whose callbacks hold progress by reference, is destroyed first.
  TProgress progress;
  TDADump dump(&typeid(TCustomMyDumpProcessor));
  dump.SetConnection(&c);
  dump.FOnBackupProgress = [&](TDADump&, const String& object, std::int32_t num, std::int32_t count,
                               std::int32_t percent) { progress.Backup(object, num, count, percent); };
  dump.FOnRestoreProgress = [&](TDADump&, std::int32_t percent) { progress.Restore(percent); };
  try {
    c.Connect(String());
    // A restore returns before the processor properties are set; they apply to backups only.
    if (!o.RestoreFile.empty()) {
      dump.RestoreFromFile(o.RestoreFile);
      return 0;
    }
    TDADumpProcessor& p = dump.Processor();
    p.SetProp(prBackupTables, true);
    p.SetProp(prBackupViews, true);
    p.SetProp(prBackupData, !o.NoData);
    p.SetProp(prUseExtSyntax, true);
    p.SetProp(prHexBlob, o.HexBlob);
    p.SetProp(prDisableKeys, true);
    p.SetProp(prBackupDatabase, o.Databases);
    // Standard output is flushed here, so a write failure is not left for exit. A result file is
    // written through WriteFileReplacing, which keeps the old file when the backup throws.
    if (o.ResultFile.empty()) {
      BackupDatabases(c, dump, o, std::cout);
      std::cout.flush();
    } else {
      TDADump::WriteFileReplacing(o.ResultFile, [&](std::ostream& out) { BackupDatabases(c, dump, o, out); });
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "versalume-dump: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vl::tools

int main(int argc, char** argv) { return vl::tools::Main(argc, argv); }
