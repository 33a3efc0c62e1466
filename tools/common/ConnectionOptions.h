// The connection options of the tools: their flags on the shared option
// parser, their usage text, and their reading from and writing as a
// connection string ("Data Source=h;Port=3306;User ID=u;...").
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "mysql/provider/MyClassesRud.h"
#include "tools/common/OptionParser.h"

namespace vl::tools {

inline constexpr char kDefaultCharset[] = "utf8";

struct TConnectionOptions {
  std::string Host, User, Database, Protocol, Charset = kDefaultCharset;
  // The tool's own set: the one of a connection string that names none.
  std::string DefaultCharset = kDefaultCharset;
  std::optional<std::string> Password;
  std::string SslCa, SslCert, SslKey, SslCipher;
  std::string HttpUrl, HttpUser, HttpPassword, ProxyHost, ProxyPort, ProxyUser, ProxyPassword;
  std::string Api = "direct";
  bool Ssl = false, SslVerify = true;
  // With SslVerify, the certificate is checked except for its validity
  // period.
  bool SslIgnoreValidity = false;
  int Port = 0;
  bool Compress = false;
  std::string Socket, PublicKeyFile, DataDir;
  bool GetServerPublicKey = false, EnableClearText = false;
  // As given: checked and applied by FinishConnectionOptions.
  std::string PortText;
  bool SkipSsl = false;
  bool PasswordPrompt = false;                   // -p or --password without a value
  std::optional<std::string> ConnectionString;  // replaces the separate options
  std::optional<std::string> Monitor;           // --monitor[=host:port]
};

// The usage lines of the connection flags.
extern const char kConnectionUsage[];

// The connection flags, read into `o`.
void AddConnectionOptions(TOptionParser& parser, TConnectionOptions& o);
// Applies what the flags imply once all are read (a connection string, the
// port, --ssl-... options, --skip-ssl); raises EConnectionOptionError for
// a value that cannot be used.
void FinishConnectionOptions(TConnectionOptions& o);
// The password given, else (-p alone) the one typed on the terminal.
std::string ConnectionPassword(const TConnectionOptions& o);

// A connection option that cannot be used ("unknown protocol 'x'").
class EConnectionOptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The protocol of the options: as the standard client, the socket file for
// the local host, else TCP (TLS with Ssl).
TMyProtocol ChooseProtocol(const TConnectionOptions& o);
// The connection's settings from the options: everything through SetProp
// and the core setters, as any program over the provider sets them.
void ConfigureConnection(TMySQLConnection& c, const TConnectionOptions& o, const std::string& password);

// Replaces the connection options by the settings of a connection string;
// raises the builder's error for a text it cannot read.
void ApplyConnectionString(const std::string& text, TConnectionOptions& o);
// The connection options as a canonical connection string.
std::string CanonicalConnectionString(const TConnectionOptions& o);

}  // namespace vl::tools
