// The command-line parser of the tools. It reads the standard client's
// option forms: -xVALUE, -x VALUE, a cluster of flags (-Bq), --name=VALUE and
// --name VALUE; an option whose value is optional (-p, --password) takes it
// only when attached. Any other word is an argument; -? and --help print the
// usage and exit; anything unknown is a usage error (status 2).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vl::tools {

// "program: message" and the usage on standard error; exits with status 2.
[[noreturn]] void UsageError(const std::string& program, const std::string& usage, const std::string& message);

// Invariant: each long name and each short letter is registered once.
class TOptionParser {
 public:
  TOptionParser(std::string program, std::string usage);

  void Flag(char shortName, const char* longName, std::function<void()> set);
  void Value(char shortName, const char* longName, std::function<void(const std::string&)> set);
  // The value is given only attached (-pxyz, --password=xyz); nullopt without.
  void OptionalValue(char shortName, const char* longName,
                     std::function<void(const std::optional<std::string>&)> set);
  // An option followed by `count` words (--load TABLE FILE).
  void Words(const char* longName, int count, std::function<void(const std::vector<std::string>&)> set);

  // Every argument goes to `argument`, in order.
  void Parse(int argc, char** argv, const std::function<void(const std::string&)>& argument) const;

  [[noreturn]] void UsageError(const std::string& message) const;
  const std::string& Usage() const { return FUsage; }

 private:
  enum TKind : std::uint8_t { okFlag, okValue, okOptional, okWords };
  struct TOption {
    char Short;
    std::string Long;
    TKind Kind;
    int Count;
    std::function<void(const std::vector<std::string>&)> Set;  // the value(s); empty for a flag or none
  };
  void Add(TOption option);
  const TOption* FindLong(const std::string& name) const;
  const TOption* FindShort(char name) const;

  std::string FProgram, FUsage;
  std::vector<TOption> FOptions;
};

}  // namespace vl::tools
