// versalume-dump: backs up a database's tables, views and rows as an SQL
// script (TDADump with the MySQL dump processor) and restores such a script
// (--restore FILE). The connection is configured as versalume-sql configures
// it; on a terminal a progress line shows the object, i of n and the
// percentage (for a restore, the percentage of the file).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "mysql/services/MyDumpProcessorRud.h"
#include "tools/versalume-sql/ConnectionOptions.h"

namespace vl::tools {
namespace {

constexpr char kUsage[] =
    "Usage: versalume-dump [OPTIONS] database [tables]\n"
    "       versalume-dump [OPTIONS] --databases db ...\n"
    "       versalume-dump [OPTIONS] --restore FILE [database]\n"
    "  -h, --host=name          server host (default: localhost, through the socket file)\n"
    "  -P, --port=#             TCP port (default 3306)\n"
    "  -u, --user=name          user name\n"
    "  -p[password], --password=password\n"
    "  -S, --socket=path        server socket file\n"
    "  -C, --compress           compressed protocol\n"
    "      --protocol=name      tcp, socket, pipe or http\n"
    "      --default-character-set=name  connection character set of a backup (default utf8mb4;\n"
    "                           a restore reads the script as bytes and lets it name its set)\n"
    "      --ssl, --ssl-ca=file, --ssl-cert=file, --ssl-key=file, --ssl-cipher=list\n"
    "      --skip-ssl-verify-server-cert  trust any server certificate\n"
    "      --databases          every argument is a database\n"
    "      --tables             the arguments after the database are tables (the default)\n"
    "  -r, --result-file=file   write the script to this file (replaced only when the backup succeeds)\n"
    "      --restore=file       run the script of this file\n"
    "      --no-data            structure only\n"
    "      --hex-blob           binary values as 0x... literals\n"
    "  -?, --help               this text\n";

struct TDumpOptions : TConnectionOptions {
  std::vector<std::string> Names;
  bool Databases = false;
  bool NoData = false;
  bool HexBlob = false;
  std::string ResultFile, RestoreFile;
};

[[noreturn]] void UsageError(const std::string& message) {
  std::fprintf(stderr, "versalume-dump: %s\n%s", message.c_str(), kUsage);
  std::exit(2);
}

TDumpOptions ParseOptions(int argc, char** argv) {
  TDumpOptions o;
  o.Charset = "utf8mb4";
  struct TOption {
    char Short;
    const char* Long;
    std::string* Target;
  };
  std::string port;
  const TOption valued[] = {{'h', "host", &o.Host},           {'u', "user", &o.User},
                            {'S', "socket", &o.Socket},       {'P', "port", &port},
                            {'r', "result-file", &o.ResultFile}, {0, "restore", &o.RestoreFile},
                            {0, "protocol", &o.Protocol},     {0, "default-character-set", &o.Charset},
                            {0, "ssl-ca", &o.SslCa},          {0, "ssl-cert", &o.SslCert},
                            {0, "ssl-key", &o.SslKey},        {0, "ssl-cipher", &o.SslCipher}};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto take = [&](std::string& target, const std::string& attached) {
      if (!attached.empty()) target = attached;
      else if (i + 1 < argc) target = argv[++i];
      else UsageError("option '" + arg + "' needs a value");
    };
    if (arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const std::string value = eq == std::string::npos ? "" : arg.substr(eq + 1);
      bool done = false;
      for (const TOption& opt : valued)
        if (name == opt.Long) {
          take(*opt.Target, value);
          done = true;
        }
      if (done) continue;
      if (name == "password") o.Password = value;
      else if (name == "databases") o.Databases = true;
      else if (name == "tables") o.Databases = false;
      else if (name == "no-data") o.NoData = true;
      else if (name == "hex-blob") o.HexBlob = true;
      else if (name == "compress") o.Compress = true;
      else if (name == "ssl") o.Ssl = true;
      else if (name == "skip-ssl-verify-server-cert") o.SslVerify = false;
      else if (name == "help") {
        std::fputs(kUsage, stdout);
        std::exit(0);
      } else UsageError("unknown option '" + arg + "'");
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      o.Names.push_back(arg);
      continue;
    }
    const std::string attached = arg.substr(2);
    bool done = false;
    for (const TOption& opt : valued)
      if (opt.Short != 0 && arg[1] == opt.Short) {
        take(*opt.Target, attached);
        done = true;
      }
    if (done) continue;
    if (arg[1] == 'p') o.Password = attached;
    else if (arg[1] == 'C') o.Compress = true;
    else if (arg[1] == '?') {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else UsageError("unknown option '" + arg + "'");
  }
  if (!port.empty()) o.Port = std::atoi(port.c_str());
  if (!o.SslCa.empty() || !o.SslCert.empty() || !o.SslKey.empty()) o.Ssl = true;
  if (o.RestoreFile.empty() && o.Names.empty()) UsageError("no database given");
  return o;
}

// The progress line, rewritten in place; only on a terminal.
class TProgress {
 public:
  TProgress() : FOn(::isatty(STDERR_FILENO) != 0) {}
  ~TProgress() {
    if (FOn && FShown) std::fputs("\n", stderr);
  }
  void Backup(const String& object, std::int32_t num, std::int32_t count, std::int32_t percent) {
    if (!FOn || (object == FObject && percent == FPercent)) return;
    FObject = object;
    FPercent = percent;
    std::fprintf(stderr, "\r\033[K%s  %d of %d  %d%%", StringToUtf8(object).c_str(), num + 1, count, percent);
    FShown = true;
  }
  void Restore(std::int32_t percent) {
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

void BackupDatabase(TMySQLConnection& c, TDADump& dump, const std::string& database, std::ostream& out,
                    const std::vector<std::string>& tables) {
  c.SetDatabase(Utf8ToString(database));
  dump.Tables().clear();
  for (const std::string& t : tables) dump.Tables().push_back(u"`" + Utf8ToString(t) + u"`");
  dump.BackupToStream(out);
}

int Main(int argc, char** argv) {
  const TDumpOptions o = ParseOptions(argc, argv);
  TMySQLConnection c;
  TConnectionOptions settings = o;
  // A script is bytes: it is restored over an 8-bit connection and names
  // its own character set.
  if (!o.RestoreFile.empty()) settings.Charset = "latin1";
  if (!o.RestoreFile.empty() && !o.Names.empty()) settings.Database = o.Names.front();
  try {
    ConfigureConnection(c, settings, o.Password.value_or(std::string()));
  } catch (const EConnectionOptionError& e) {
    UsageError(e.what());
  }
  // utf8mb4 backups are 8-bit UTF-8 scripts, which the standard client reads.
  if (o.Charset == "utf8mb4") c.SetProp(prUseUnicode, false);
  TProgress progress;
  TDADump dump(&typeid(TCustomMyDumpProcessor));
  dump.SetConnection(&c);
  dump.FOnBackupProgress = [&](TDADump&, const String& object, std::int32_t num, std::int32_t count,
                               std::int32_t percent) { progress.Backup(object, num, count, percent); };
  dump.FOnRestoreProgress = [&](TDADump&, std::int32_t percent) { progress.Restore(percent); };
  try {
    c.Connect(String());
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
    const std::vector<std::string> databases =
        o.Databases ? o.Names : std::vector<std::string>{o.Names.front()};
    const std::vector<std::string> tables =
        o.Databases ? std::vector<std::string>{} : std::vector<std::string>(o.Names.begin() + 1, o.Names.end());
    if (!o.ResultFile.empty() && databases.size() == 1) {
      c.SetDatabase(Utf8ToString(databases.front()));
      for (const std::string& t : tables) dump.Tables().push_back(u"`" + Utf8ToString(t) + u"`");
      dump.BackupToFile(o.ResultFile);
      return 0;
    }
    // Several databases go one after the other; only the first keeps its
    // byte-order mark.
    for (std::size_t i = 0; i < databases.size(); ++i) {
      std::ostringstream part;
      BackupDatabase(c, dump, databases[i], part, tables);
      std::string text = part.str();
      if (i > 0 && text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
      if (o.Databases) {
        const std::string use = "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `" + databases[i] + "`;\r\nUSE `" +
                                databases[i] + "`;\r\n";
        const std::size_t at = i == 0 && text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        text.insert(at, use);
      }
      std::cout << text;
    }
    std::cout.flush();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "versalume-dump: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vl::tools

int main(int argc, char** argv) { return vl::tools::Main(argc, argv); }
