// The tools' command-line parser: a table of options, each with its form and
// what it sets.
#include "tools/common/OptionParser.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>

namespace vl::tools {

// The usage text is printed for --help and after every usage error.
TOptionParser::TOptionParser(std::string program, std::string usage)
    : FProgram(std::move(program)), FUsage(std::move(usage)) {}

// In debug builds the assert rejects a long or short name that is already registered. A Short of 0
// means the option has no short form.
void TOptionParser::Add(TOption option) {
  assert(FindLong(option.Long) == nullptr && (option.Short == 0 || FindShort(option.Short) == nullptr));
  FOptions.push_back(std::move(option));
}

// Each kind is wrapped into the same word-vector handler, which lets Parse call Set without
// knowing the option's setter type.
void TOptionParser::Flag(char shortName, const char* longName, std::function<void()> set) {
  Add({shortName, longName, okFlag, 0, [set = std::move(set)](const std::vector<std::string>&) { set(); }});
}

// front() always has a word here, because Parse passes exactly one for okValue.
void TOptionParser::Value(char shortName, const char* longName, std::function<void(const std::string&)> set) {
  Add({shortName, longName, okValue, 1,
       [set = std::move(set)](const std::vector<std::string>& v) { set(v.front()); }});
}

// An empty vector from Parse means the option was given without a value.
void TOptionParser::OptionalValue(char shortName, const char* longName,
                                  std::function<void(const std::optional<std::string>&)> set) {
  Add({shortName, longName, okOptional, 0, [set = std::move(set)](const std::vector<std::string>& v) {
         set(v.empty() ? std::nullopt : std::optional<std::string>(v.front()));
       }});
}

// Long-only: takes the next Count words of the command line.
void TOptionParser::Words(const char* longName, int count,
                          std::function<void(const std::vector<std::string>&)> set) {
  Add({0, longName, okWords, count, std::move(set)});
}

// A linear search that returns the first match. Add keeps names unique.
const TOptionParser::TOption* TOptionParser::FindLong(const std::string& name) const {
  for (const TOption& o : FOptions)
    if (o.Long == name) return &o;
  return nullptr;
}

const TOptionParser::TOption* TOptionParser::FindShort(char name) const {
  for (const TOption& o : FOptions)
    if (o.Short == name) return &o;
  return nullptr;
}

// Exits with status 2 and never returns. Parse depends on this, for example by using the result of
// FindLong just after its null test.
void UsageError(const std::string& program, const std::string& usage, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n%s", program.c_str(), message.c_str(), usage.c_str());
  std::exit(2);
}

void TOptionParser::UsageError(const std::string& message) const { tools::UsageError(FProgram, FUsage, message); }

// Words that are not options go to `argument` in order. A lone "-" is such a word, but "--" is
// read as a short cluster and rejected, so there is no end-of-options marker.
void TOptionParser::Parse(int argc, char** argv, const std::function<void(const std::string&)>& argument) const {
  auto help = [&] {
    std::fputs(FUsage.c_str(), stdout);
    std::exit(0);
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The value of an option: attached, else the next word.
    auto valueOf = [&](const std::optional<std::string>& attached) {
      if (attached) return *attached;
      if (i + 1 >= argc) UsageError("option '" + arg + "' needs a value");
      return std::string(argv[++i]);
    };
    // The word is split at the first '=': "--ssl-ca=a=b" gives the name "ssl-ca" and the value
    // "a=b".
    if (arg.size() > 2 && arg.starts_with("--")) {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const std::optional<std::string> attached =
          eq == std::string::npos ? std::nullopt : std::optional<std::string>(arg.substr(eq + 1));
      // Checked before the table, so "--help" works without being registered, and "--help=x"
      // prints help too.
      if (name == "help") help();
      const TOption* o = FindLong(name);
      if (o == nullptr) UsageError("unknown option '" + arg + "'");
      switch (o->Kind) {
        case okFlag:
          if (attached) UsageError("option '--" + name + "' takes no value");
          o->Set({});
          break;
        case okValue: o->Set({valueOf(attached)}); break;
        // A long optional value must be attached with '=': after "--monitor host:1", "host:1"
        // becomes a plain argument.
        case okOptional: o->Set(attached ? std::vector<std::string>{*attached} : std::vector<std::string>{}); break;
        case okWords: {
          // The words are never attached, and there must be Count of them left: with Count 2, "--x
          // a" fails.
          if (attached || i + o->Count >= argc) UsageError("option '--" + name + "' needs " + std::to_string(o->Count) + " words");
          o->Set(std::vector<std::string>(argv + i + 1, argv + i + 1 + o->Count));
          i += o->Count;
          break;
        }
      }
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      argument(arg);
      continue;
    }
    // A cluster of short options; one that takes a value ends the cluster.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const char c = arg[k];
      // '?' is checked before the table and prints the usage like --help.
      if (c == '?') help();
      const TOption* o = FindShort(c);
      if (o == nullptr) UsageError(std::string("unknown option '-") + c + "'");
      const std::optional<std::string> attached =
          k + 1 < arg.size() ? std::optional<std::string>(arg.substr(k + 1)) : std::nullopt;
      if (o->Kind == okFlag) {
        o->Set({});
        continue;
      }
      if (o->Kind == okOptional)
        o->Set(attached ? std::vector<std::string>{*attached} : std::vector<std::string>{});
      else
        o->Set({valueOf(attached)});
      break;
    }
  }
}

}  // namespace vl::tools
