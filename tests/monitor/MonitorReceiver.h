// Shared by the monitor tests: versalume-monitor run as a child process (the
// tests' oracle for what reached the monitor), and field access to its JSON
// lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vl::test {

namespace fs = std::filesystem;

inline std::string ReadWholeFile(const fs::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The value of "Key" in one JSON line: a string unescaped, anything else as
// written; empty when the key is missing.
inline std::string JsonField(const std::string& Line, const std::string& Key) {
  const std::string tag = "\"" + Key + "\":";
  std::size_t i = Line.find(tag);
  if (i == std::string::npos) return {};
  i += tag.size();
  std::string value;
  if (Line[i] != '"') {
    while (i < Line.size() && Line[i] != ',' && Line[i] != '}') value += Line[i++];
    return value;
  }
  for (++i; i < Line.size() && Line[i] != '"'; ++i) {
    if (Line[i] == '\\' && i + 1 < Line.size()) {
      const char c = Line[++i];
      value += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    } else {
      value += Line[i];
    }
  }
  return value;
}

// Invariant: FPid is the running receiver until Stop.
class TMonitorReceiver {
 public:
  // Starts versalume-monitor with Args and waits until it listens.
  explicit TMonitorReceiver(const std::vector<std::string>& Args = {"--json"}, int Port = 0) {
    static int serial = 0;
    const std::string stem = "vl_vmon_" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
    FOut = fs::temp_directory_path() / (stem + ".out");
    FErr = fs::temp_directory_path() / (stem + ".err");
    const std::string program = (fs::read_symlink("/proc/self/exe").parent_path() / "versalume-monitor").string();
    std::vector<std::string> argv{program, "--port=" + std::to_string(Port)};
    argv.insert(argv.end(), Args.begin(), Args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawn(&FPid, raw[0], &actions, nullptr, raw.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    const std::string tag = "listening on ";
    for (int i = 0; i < 500 && FPort == 0; ++i) {
      const std::string err = ReadWholeFile(FErr);
      const std::size_t at = err.find(tag);
      const std::size_t colon = at == std::string::npos ? at : err.find(':', at + tag.size());
      if (colon != std::string::npos && err.find('\n', colon) != std::string::npos)
        FPort = std::stoi(err.substr(colon + 1));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~TMonitorReceiver() {
    Stop();
    fs::remove(FOut);
    fs::remove(FErr);
  }
  TMonitorReceiver(const TMonitorReceiver&) = delete;
  TMonitorReceiver& operator=(const TMonitorReceiver&) = delete;

  int Port() const { return FPort; }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadWholeFile(FOut));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits up to TimeoutMs for Done to hold over the lines; the last lines.
  std::vector<std::string> WaitFor(const std::function<bool(const std::vector<std::string>&)>& Done,
                                   int TimeoutMs = 10000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::vector<std::string> lines = Lines();
    while (!Done(lines) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lines = Lines();
    }
    return lines;
  }

  // Stops the receiver; its standard error (diagnostics and the summary).
  std::string Stop() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      int status = 0;
      ::waitpid(FPid, &status, 0);
      FPid = -1;
    }
    return ReadWholeFile(FErr);
  }

 private:
  pid_t FPid = -1;
  int FPort = 0;
  fs::path FOut, FErr;
};

}  // namespace vl::test
