// Unit MyConnectionStringRud: the MySQL parameter definitions.
#include "mysql/services/MyConnectionStringRud.h"

#include "core/CRProps.h"
#include "mysql/provider/MyClassesRud.h"

namespace vl {

// The qualified call runs this class's InitParams while the object is being constructed.
TCustomMyConnectionStringBuilder::TCustomMyConnectionStringBuilder(TGetProp getProp, TSetProp setProp)
    : TCRConnectionStringBuilder(std::move(getProp), std::move(setProp)) {
  TCustomMyConnectionStringBuilder::InitParams();
}

// The base parameters are added first. Each AddParam gives the canonical key, its accepted
// aliases, the property it maps to, the value type and the default. The "Connection Timeout"
// default of 15 matches the ConnectionTimeout option.
void TCustomMyConnectionStringBuilder::InitParams() {
  TCRConnectionStringBuilder::InitParams();
  AddParam(ppNormal, u"User ID", {u"User", u"UID", u"User Name", u"UserName"}, prUsername, varString, String());
  AddParam(ppNormal, u"Password", {u"PWD"}, prPassword, varString, String());
  AddParam(ppNormal, u"Connection Timeout", {u"ConnectionTimeout", u"Connect Timeout", u"ConnectTimeout"},
           prConnectionTimeout, varInteger, std::int32_t(15));
  AddParam(ppNormal, u"Use Unicode", {u"UseUnicode"}, prUseUnicode, varBoolean, false);
  AddParam(ppNormal, u"Character Set", {u"CharacterSet", u"Charset"}, prCharset, varString, String());
}

TMyConnectionStringBuilder::TMyConnectionStringBuilder(TGetProp getProp, TSetProp setProp)
    : TCustomMyConnectionStringBuilder(std::move(getProp), std::move(setProp)) {
  TMyConnectionStringBuilder::InitParams();
}

// Adds the server-side keys after the login keys. Keys with an empty alias list are accepted only
// under their canonical name.
void TMyConnectionStringBuilder::InitParams() {
  TCustomMyConnectionStringBuilder::InitParams();
  AddParam(ppNormal, u"Data Source", {u"Host", u"Server"}, prServer, varString, String());
  AddParam(ppNormal, u"Database", {}, prDatabase, varString, String());
  AddParam(ppNormal, u"Port", {}, prPort, varInteger, std::int32_t(0));
  AddParam(ppNormal, u"Compress", {}, prCompress, varBoolean, false);
  // Enumerated keys pass their type info, so their values can be read and written by name. The
  // defaults mpDefault and ivIPv4 match the provider's option list.
  AddParam(ppNormal, u"Protocol", {}, prProtocol, varEnum, std::int32_t(mpDefault), &kMyProtocolType);
  AddParam(ppNormal, u"Embedded", {}, prEmbedded, varBoolean, false);
  AddParam(ppNormal, u"IP Version", {u"IPVersion"}, prIPVersion, varEnum, std::int32_t(ivIPv4), &kIPVersionType);
  AddParam(ppNormal, u"Interactive", {}, prInteractive, varBoolean, false);
  AddParam(ppNormal, u"SSL CA Cert", {u"SSL CACert"}, prSSLCA, varString, String());
  AddParam(ppNormal, u"SSL Cert", {}, prSSLCert, varString, String());
  AddParam(ppNormal, u"SSL Key", {}, prSSLKey, varString, String());
  // All four alias spellings are accepted as given and map to prSSLCipher.
  AddParam(ppNormal, u"SSL Cipher List",
           {u"SSL Cipher", u"SSL Chipher List", u"SSL CipherList", u"SSL ChipherList"}, prSSLCipher, varString,
           String());
  AddParam(ppNormal, u"Ignore Server Certificate Validity", {u"SSLIgnoreServerCertificateValidity"},
           prSSLIgnoreServerCertificateValidity, varBoolean, false);
  AddParam(ppNormal, u"Ignore Server Certificate Constraints", {u"SSLIgnoreServerCertificateConstraints"},
           prSSLIgnoreServerCertificateConstraints, varBoolean, false);
  AddParam(ppNormal, u"Trust Server Certificate", {u"SSLTrustServerCertificate"}, prSSLTrustServerCertificate,
           varBoolean, false);
  AddParam(ppNormal, u"Http Url", {}, prHttpUrl, varString, String());
  AddParam(ppNormal, u"Http User Name", {u"Http Username"}, prHttpUsername, varString, String());
  AddParam(ppNormal, u"Http Password", {}, prHttpPassword, varString, String());
  AddParam(ppNormal, u"Proxy Host Name", {u"Proxy Hostname"}, prProxyHostname, varString, String());
  AddParam(ppNormal, u"Proxy Port", {}, prProxyPort, varInteger, std::int32_t(0));
  AddParam(ppNormal, u"Proxy User Name", {u"Proxy Username"}, prProxyUsername, varString, String());
  AddParam(ppNormal, u"Proxy Password", {}, prProxyPassword, varString, String());
}

}  // namespace vl
