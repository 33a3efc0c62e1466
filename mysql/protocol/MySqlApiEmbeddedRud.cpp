// The embedded-server facade: start-up with parameters, connection counting,
// the data-folder lock (flock), the start-up messages (standard error while
// mysql_server_init runs) and the log listeners (the server's general and
// error logs written to temporary files and tailed).
#include "mysql/protocol/MySqlApiEmbeddedRud.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace vl {

std::string MySQLEmbeddedLibrary;
bool MySQLEmbDisableEventLog = false;
bool UnloadEmbLibraryOnDisconnect = false;
std::string MySQLEmbServerInitMessage;

namespace {

constexpr char kDataDirParam[] = "--datadir=";
constexpr char kBaseDirParam[] = "--basedir=";
constexpr char kLockFile[] = "versalume-embedded.lock";
constexpr char kLogDirTemplate[] = "/tmp/vl-embedded-XXXXXX";
constexpr char kArgv0[] = "ignored";
constexpr char kThreadEndExport[] = "mysql_thread_end";
constexpr const char* kGroups[] = {"embedded", "server"};
constexpr auto kTailPeriod = std::chrono::milliseconds(50);

std::string ValueOf(const std::vector<std::string>& params, std::string_view prefix) {
  for (const std::string& p : params)
    if (p.rfind(prefix, 0) == 0) return p.substr(prefix.size());
  return {};
}

// The text appended to a file since `pos`, which moves past it.
std::string ReadFrom(const std::string& path, long& pos) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::string out;
  if (std::fseek(f, pos, SEEK_SET) == 0) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  }
  std::fclose(f);
  pos += static_cast<long>(out.size());
  return out;
}

// Runs body with standard error going to a temporary file; returns what
// was written there. The server reopens standard output and error onto its
// error log: both are put back afterwards, so the program's own output stays
// where it was.
template <typename TBody>
std::string CaptureStderr(TBody body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(STDOUT_FILENO);
  struct RestoreOut {
    int Fd;
    ~RestoreOut() {
      if (Fd < 0) return;
      std::fflush(stdout);
      ::dup2(Fd, STDOUT_FILENO);
      ::close(Fd);
    }
  } restoreOut{savedOut};
  std::FILE* tmp = std::tmpfile();
  if (tmp == nullptr) {
    body();
    return {};
  }
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(::fileno(tmp), STDERR_FILENO);
  try {
    body();
  } catch (...) {
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::fclose(tmp);
    throw;
  }
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string out;
  std::rewind(tmp);
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, tmp)) > 0) out.append(chunk, n);
  std::fclose(tmp);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace

TMySQLAPIEmbedded::TMySQLAPIEmbedded() : TMySQLAPIClient(kDefaultEmbeddedLibrary) {}

namespace {
// The facade whose server runs; ended by EndRunningServer at process exit.
TMySQLAPIEmbedded* RunningServer = nullptr;
// The thread that started the server; its state ends with the server.
std::thread::id ServerThread;

// The library keeps state for each thread that opens a connection; a thread
// other than the server's gives it back (mysql_thread_end) when it ends,
// provided the server still runs.
struct TThreadEnd {
  const TMySQLAPIEmbedded* Api = nullptr;
  void (*End)() = nullptr;
  ~TThreadEnd() {
    if (End != nullptr && RunningServer == Api) End();
  }
};
thread_local TThreadEnd ThreadEnd;
}  // namespace

// Registered after the library was loaded, so it runs before the library's
// own static objects go: a server left running is shut down cleanly (an
// unclean stop leaves its storage to be recovered on the next start).
void TMySQLAPIEmbedded::EndRunningServer() {
  TMySQLAPIEmbedded* api = RunningServer;
  if (api == nullptr || !api->FServerInited) return;
  api->StopTail();
  api->mysql_server_end();
  api->ForgetServer();
}

// By now the library's static objects may be gone: it is not touched again.
TMySQLAPIEmbedded::~TMySQLAPIEmbedded() {
  StopTail();
  FLib = nullptr;
  if (RunningServer == this) RunningServer = nullptr;
}

TMySQLAPIEmbedded& MyAPIEmbedded() {
  static TMySQLAPIEmbedded instance;
  return instance;
}

std::string TMySQLAPIEmbedded::GetLibraryName() const {
  return MySQLEmbeddedLibrary.empty() ? FDefaultLibrary : MySQLEmbeddedLibrary;
}

String TMySQLAPIEmbedded::GetNotLinkedMessage() const {
  return Format(SEmbFuncNotLinked, {AnsiToString(GetLibraryName())});
}

std::string TMySQLAPIEmbedded::ParamsText() const {
  std::string text;
  for (const std::string& p : FParams) {
    if (p.empty() || p[0] == '#') continue;
    text += p;
    text += '\n';
  }
  return text;
}

PMYSQL_CON TMySQLAPIEmbedded::mysql_init(PMYSQL_CON pmysql) {
  LoadMySQLLib();
  PMYSQL_CON handle = nullptr;
  try {
    handle = TMySQLAPIClient::mysql_init(pmysql);
  } catch (...) {
    --FClientsCount;
    throw;
  }
  if (std::this_thread::get_id() != ServerThread && ThreadEnd.End == nullptr) {
    ThreadEnd.Api = this;
    ThreadEnd.End = reinterpret_cast<void (*)()>(::dlsym(FLib, kThreadEndExport));
  }
  return handle;
}

void TMySQLAPIEmbedded::mysql_close(PMYSQL_CON pmysql) {
  if (pmysql == nullptr) return;
  TMySQLAPIClient::mysql_close(pmysql);
  assert(FClientsCount > 0);
  --FClientsCount;
  if (FClientsCount == 0 && UnloadEmbLibraryOnDisconnect) FreeMySQLLib();
}

// A connection with the running server's parameters shares it; other
// parameters restart it when no connection is open, and are refused while
// one is.
void TMySQLAPIEmbedded::LoadMySQLLib() {
  const std::string text = ParamsText();
  if (FServerInited && text != FCurrentParams) {
    if (FClientsCount > 0) throw EMySqlLibraryError(String(SEmbSecondInstance));
    FreeMySQLLib();
  }
  if (FServerInited) {
    ++FClientsCount;
    return;
  }
  CheckMySQLLib();
  StartServer();
  ++FClientsCount;
}

void TMySQLAPIEmbedded::LockDataFolder(const std::vector<std::string>& params) {
  std::string dir = ValueOf(params, kDataDirParam);
  if (dir.empty()) {
    const std::string base = ValueOf(params, kBaseDirParam);
    if (!base.empty()) dir = (std::filesystem::path(base) / "data").string();
  }
  if (dir.empty()) return;
  std::error_code ec;
  const std::string lockPath = (std::filesystem::absolute(dir, ec) / kLockFile).string();
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A folder that cannot hold the lock file is left to the server to report.
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw EMySqlLibraryError(String(SEmbSecondInstance));
  }
  FLockFd = fd;
}

void TMySQLAPIEmbedded::StartServer() {
  std::vector<std::string> params;
  for (const std::string& p : FParams)
    if (!p.empty() && p[0] != '#') params.push_back(p);
  if (!MySQLEmbDisableEventLog) {
    std::string dir = kLogDirTemplate;
    if (::mkdtemp(dir.data()) != nullptr) {
      FLogDir = dir;
      FLogFile = FLogDir + "/general.log";
      FLogErrorFile = FLogDir + "/error.log";
      FLogPos = FLogErrorPos = 0;
      params.push_back("--general-log=1");
      params.push_back("--general-log-file=" + FLogFile);
      params.push_back("--log-error=" + FLogErrorFile);
    }
  }
  LockDataFolder(params);
  std::vector<char*> argv{const_cast<char*>(kArgv0)};
  for (std::string& p : params) argv.push_back(p.data());
  argv.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  char* groups[] = {const_cast<char*>(kGroups[0]), const_cast<char*>(kGroups[1]), program.data(), nullptr};
  int rc = -1;
  String failure;
  MySQLEmbServerInitMessage = CaptureStderr([&] {
    try {
      rc = mysql_server_init(static_cast<int>(argv.size() - 1), argv.data(), groups);
    } catch (const Exception& e) {
      failure = e.Message();
    }
  });
  if (rc != 0 || !failure.empty()) {
    if (!FLogErrorFile.empty()) {
      const std::string logged = ReadFrom(FLogErrorFile, FLogErrorPos);
      if (!logged.empty()) MySQLEmbServerInitMessage += (MySQLEmbServerInitMessage.empty() ? "" : "\n") + logged;
    }
    String message = SEmbServerInitFailed;
    if (!failure.empty()) message += u"\r\n" + failure;
    if (!MySQLEmbServerInitMessage.empty()) message += u"\r\n" + AnsiToString(MySQLEmbServerInitMessage);
    if (FLockFd >= 0) ::close(FLockFd);
    FLockFd = -1;
    throw EMySqlLibraryError(message);
  }
  FServerInited = true;
  FCurrentParams = ParamsText();
  RunningServer = this;
  ServerThread = std::this_thread::get_id();
  static const bool registered = std::atexit(EndRunningServer) == 0;
  (void)registered;
  if (!FLogDir.empty()) StartTail();
}

// The base's unloading ends the server (mysql_server_end) first.
void TMySQLAPIEmbedded::FreeMySQLLib() {
  if (FClientsCount > 0) return;
  StopTail();
  TMySQLAPIClient::FreeMySQLLib();
  ForgetServer();
}

void TMySQLAPIEmbedded::ForgetServer() {
  FServerInited = false;
  FCurrentParams.clear();
  if (FLockFd >= 0) ::close(FLockFd);  // closing releases the flock
  FLockFd = -1;
  if (!FLogDir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(FLogDir, ec);
    FLogDir.clear();
  }
}

// --- Log listeners

void TMySQLAPIEmbedded::RegisterOnLogEvent(TEmbLogListener listener) {
  std::lock_guard<std::mutex> hold(FListenersCS);
  FListOnLog.push_back(listener);
}
void TMySQLAPIEmbedded::RegisterOnLogErrorEvent(TEmbLogListener listener) {
  std::lock_guard<std::mutex> hold(FListenersCS);
  FListOnLogError.push_back(listener);
}

namespace {
void RemoveFirst(std::vector<TEmbLogListener>& list, const TEmbLogListener& listener) {
  auto it = std::find(list.begin(), list.end(), listener);
  if (it != list.end()) list.erase(it);
}
}  // namespace

void TMySQLAPIEmbedded::UnRegisterOnLogEvent(TEmbLogListener listener) {
  std::lock_guard<std::mutex> hold(FListenersCS);
  RemoveFirst(FListOnLog, listener);
}
void TMySQLAPIEmbedded::UnRegisterOnLogErrorEvent(TEmbLogListener listener) {
  std::lock_guard<std::mutex> hold(FListenersCS);
  RemoveFirst(FListOnLogError, listener);
}

void TMySQLAPIEmbedded::Notify(std::vector<TEmbLogListener>& list, const std::string& text) {
  if (text.empty()) return;
  const String s = AnsiToString(text);
  std::lock_guard<std::mutex> hold(FListenersCS);
  for (const TEmbLogListener& l : list) l.Code(l.Data, s);
}

void TMySQLAPIEmbedded::TailOnce() {
  Notify(FListOnLog, ReadFrom(FLogFile, FLogPos));
  Notify(FListOnLogError, ReadFrom(FLogErrorFile, FLogErrorPos));
}

void TMySQLAPIEmbedded::StartTail() {
  FTailing = true;
  FTail = std::thread([this] {
    while (FTailing) {
      TailOnce();
      std::this_thread::sleep_for(kTailPeriod);
    }
    TailOnce();  // what was written before the stop
  });
}

void TMySQLAPIEmbedded::StopTail() {
  FTailing = false;
  if (FTail.joinable()) FTail.join();
}

}  // namespace vl
