// The connection options of versalume-sql, and their reading from and
// writing as a connection string ("Data Source=h;Port=3306;User ID=u;...").
#pragma once

#include <optional>
#include <string>

namespace vl::tools {

inline constexpr char kDefaultCharset[] = "utf8";

struct TConnectionOptions {
  std::string Host, User, Database, Protocol, Charset = kDefaultCharset;
  std::optional<std::string> Password;
  std::string SslCa, SslCert, SslKey, SslCipher;
  std::string HttpUrl, HttpUser, HttpPassword, ProxyHost, ProxyPort, ProxyUser, ProxyPassword;
  std::string Api = "direct";
  bool Ssl = false, SslVerify = true;
  int Port = 0;
  bool Compress = false;
};

// Replaces the connection options by the settings of a connection string;
// raises the builder's error for a text it cannot read.
void ApplyConnectionString(const std::string& text, TConnectionOptions& o);
// The connection options as a canonical connection string.
std::string CanonicalConnectionString(const TConnectionOptions& o);

}  // namespace vl::tools
