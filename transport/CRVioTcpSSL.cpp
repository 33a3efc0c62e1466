// Unit CRVioTcpSSL: loading OpenSSL at run time, the TLS client context
// (version floor, cipher list, client certificate, authorities, server
// checks), the handshake over our own socket layer, and reads and writes
// through OpenSSL once secure.
#include "transport/CRVioTcpSSL.h"

#include <dlfcn.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <cassert>
#include <cerrno>

namespace vl {

String LIBEAY32DLL = u"libcrypto.so.3";
String SSLEAY32DLL = u"libssl.so.3";
std::mutex SSLInitLock;

namespace {

constexpr char16_t kLibNotLoaded[] =
    u"OpenSSL client library couldn't be loaded. Please place %s and %s to system folder (included to PATH) or to "
    u"the folder with executable unit of main program.";
constexpr char16_t kNotLinked[] = u"SSL function is not linked. You should update SSL client library.";
constexpr char16_t kInitFailed[] = u"SSL library initialization failed";
constexpr char16_t kContextFailed[] = u"SSL_CTX_new failure";
constexpr char16_t kSslNewFailed[] = u"SSL_new failure";
constexpr char16_t kCertUnusable[] = u"Unable to use the client certificate file '%s'";
constexpr char16_t kKeyUnusable[] = u"Unable to use the private key file '%s'";
constexpr char16_t kAuthoritiesUnreadable[] = u"Unable to read the certificate authorities from '%s'";
constexpr char16_t kBadCipherList[] = u"No usable cipher in the list '%s'";
constexpr char16_t kHandshakeFailed[] = u"SSL_do_handshake = %d\r\nSSL_get_error(..., r2) = %d\r\nr2 = %d";
constexpr char16_t kVerifyFailed[] = u"Server certificate verification failed: %s";
constexpr char16_t kClosedInHandshake[] = u"The server closed the connection during the handshake";
constexpr char16_t kOnlyTrueOnOpenSocket[] = u"TCRVioTcpSSL.SetisSecure: only true, on an open socket";
constexpr char16_t kErrorOnReading[] = u"Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kErrorOnWriting[] = u"Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)";
constexpr char16_t kTlsError[] = u"SSL error: %s";
constexpr char16_t kLineBreak[] = u"\r\n";
constexpr char kBioName[] = "versalume socket";
constexpr char kTls13Prefix[] = "TLS_";

// Functions taken from the two libraries; a missing one stays null and
// raises kNotLinked where it is needed.
#define VL_SSL_FUNCTIONS(X)                                                                                          \
  X(OPENSSL_init_ssl) X(TLS_client_method) X(SSL_CTX_new) X(SSL_CTX_free) X(SSL_CTX_ctrl) X(SSL_CTX_set_cipher_list) \
  X(SSL_CTX_set_ciphersuites) X(SSL_CTX_set_verify) X(SSL_CTX_get0_param) X(SSL_CTX_load_verify_locations)          \
  X(SSL_CTX_set_default_verify_paths) X(SSL_CTX_use_certificate_chain_file) X(SSL_CTX_use_PrivateKey_file)          \
  X(SSL_new) X(SSL_free) X(SSL_set_bio) X(SSL_set1_host) X(SSL_ctrl)                    \
  X(SSL_set_connect_state) X(SSL_do_handshake) X(SSL_get_error) X(SSL_read) X(SSL_write) X(SSL_pending)             \
  X(SSL_get_verify_result) X(SSL_get_version) X(SSL_get_current_cipher) X(SSL_CIPHER_get_name)
#define VL_CRYPTO_FUNCTIONS(X)                                                                                  \
  X(ERR_get_error) X(ERR_clear_error) X(ERR_error_string_n) X(X509_VERIFY_PARAM_set_flags)                      \
  X(X509_verify_cert_error_string) X(BIO_get_new_index) X(BIO_meth_new) X(BIO_meth_set_write) X(BIO_meth_set_read) \
  X(BIO_meth_set_ctrl) X(BIO_new) X(BIO_set_data) X(BIO_get_data) X(BIO_set_init) X(BIO_set_flags)               \
  X(BIO_clear_flags)

// Invariant: the function pointers are written only under SSLInitLock,
// before Loaded is set, and read-only afterwards; SocketMethod and
// Initialized change only under SSLInitLock, in InitializeLibrary, which
// every handshake runs before it uses them.
struct TSSLLibrary {
#define VL_DECLARE_FUNCTION(name) decltype(&::name) name = nullptr;
  VL_SSL_FUNCTIONS(VL_DECLARE_FUNCTION)
  VL_CRYPTO_FUNCTIONS(VL_DECLARE_FUNCTION)
#undef VL_DECLARE_FUNCTION
  BIO_METHOD* SocketMethod = nullptr;  // made with the initialisation
  bool Initialized = false;            // OPENSSL_init_ssl has succeeded
  std::atomic<bool> Loaded{false};
};

TSSLLibrary Lib;

template <typename F>
F Need(F Function) {
  if (Function == nullptr) throw ESSLError(kNotLinked);
  return Function;
}

// The reason OpenSSL queued for the last failure (the queue is emptied).
String TakeLibraryError() {
  if (Lib.ERR_get_error == nullptr || Lib.ERR_error_string_n == nullptr) return String();
  String text;
  for (unsigned long code; (code = Lib.ERR_get_error()) != 0;) {
    if (!text.empty()) continue;  // the first reason is the one that matters
    char buffer[256];
    Lib.ERR_error_string_n(code, buffer, sizeof buffer);
    text = Utf8ToString(buffer);
  }
  return text;
}

void ClearLibraryErrors() {
  if (Lib.ERR_clear_error != nullptr) Lib.ERR_clear_error();
}

// Message, then OpenSSL's reason on a line of its own when there is one.
[[noreturn]] void RaiseWithReason(const String& Message) {
  const String reason = TakeLibraryError();
  throw ESSLError(reason.empty() ? Message : Message + kLineBreak + reason);
}

// ---- The socket layer under OpenSSL ----

TCRVioTcpSSL* StreamOf(BIO* Bio) { return static_cast<TCRVioTcpSSL*>(Lib.BIO_get_data(Bio)); }

int SocketBioWrite(BIO* Bio, const char* Data, int Size) {
  Lib.BIO_clear_flags(Bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  return StreamOf(Bio)->SocketSend(Data, Size);
}

int SocketBioRead(BIO* Bio, char* Data, int Size) {
  Lib.BIO_clear_flags(Bio, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY);
  return StreamOf(Bio)->SocketRecv(Data, Size);
}

long SocketBioCtrl(BIO*, int Command, long, void*) { return Command == BIO_CTRL_FLUSH ? 1 : 0; }

// The method of the socket layer.
BIO_METHOD* NewSocketMethod() {
  BIO_METHOD* method = Need(Lib.BIO_meth_new)(Need(Lib.BIO_get_new_index)() | BIO_TYPE_SOURCE_SINK, kBioName);
  if (method == nullptr) RaiseWithReason(kInitFailed);
  Need(Lib.BIO_meth_set_write)(method, SocketBioWrite);
  Need(Lib.BIO_meth_set_read)(method, SocketBioRead);
  Need(Lib.BIO_meth_set_ctrl)(method, SocketBioCtrl);
  // The callbacks use these without a check.
  Need(Lib.BIO_get_data), Need(Lib.BIO_clear_flags), Need(Lib.BIO_set_data), Need(Lib.BIO_set_init);
  return method;
}

// OPENSSL_init_ssl and the socket layer's method, once per process (a
// failure is tried again by the next stream). Callers hold SSLInitLock.
void InitializeLibrary() {
  if (Lib.Initialized) return;
  if (Need(Lib.OPENSSL_init_ssl)(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
    RaiseWithReason(kInitFailed);
  if (Lib.SocketMethod == nullptr) Lib.SocketMethod = NewSocketMethod();
  Lib.Initialized = true;
}

std::string FileName(const String& Name) { return StringToUtf8(Name); }

}  // namespace

// ---- Loading ----

bool LoadedSSLLib() { return Lib.Loaded; }

void LoadSSLLib(bool Silent) {
  if (Lib.Loaded) return;
  void* crypto = ::dlopen(FileName(LIBEAY32DLL).c_str(), RTLD_NOW | RTLD_LOCAL);
  void* ssl = crypto != nullptr ? ::dlopen(FileName(SSLEAY32DLL).c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (crypto == nullptr || ssl == nullptr) {
    const char* error = ::dlerror();
    const std::string reason = error != nullptr ? error : "";  // dlclose may free the text
    if (crypto != nullptr) ::dlclose(crypto);
    if (Silent) return;
    String message = Format(kLibNotLoaded, {LIBEAY32DLL, SSLEAY32DLL});
    if (!reason.empty()) message += kLineBreak + Utf8ToString(reason);
    throw EOSError(message);
  }
#define VL_LOOK_UP_SSL(name) Lib.name = reinterpret_cast<decltype(Lib.name)>(::dlsym(ssl, #name));
#define VL_LOOK_UP_CRYPTO(name) Lib.name = reinterpret_cast<decltype(Lib.name)>(::dlsym(crypto, #name));
  VL_SSL_FUNCTIONS(VL_LOOK_UP_SSL)
  VL_CRYPTO_FUNCTIONS(VL_LOOK_UP_CRYPTO)
#undef VL_LOOK_UP_SSL
#undef VL_LOOK_UP_CRYPTO
  // The libraries stay loaded for the life of the process (their handles
  // are never closed): OpenSSL 3 registers its own clean-up at exit and
  // must not be unloaded before it.
  Lib.Loaded = true;
}

void InitSSLLib(bool Silent) {
  if (Lib.Loaded) return;
  std::lock_guard lock(SSLInitLock);
  LoadSSLLib(Silent);
}

// ---- TCRVioTcpSSL ----

TCRVioTcpSSL::TCRVioTcpSSL(const String& hostname, int port, const String& SSL_key, const String& SSL_cert,
                           const String& SSL_ca, const String& SSL_capath, const String& SSL_cipher,
                           TIPVersion IPVersion)
    : TCRVioTcp(hostname, port, IPVersion),
      FSSL_key(SSL_key),
      FSSL_cert(SSL_cert),
      FSSL_ca(SSL_ca),
      FSSL_capath(SSL_capath),
      FSSL_cipher(SSL_cipher) {
  InitSSLLib(false);
}

TCRVioTcpSSL::~TCRVioTcpSSL() {
  try {
    Close();
  } catch (const Exception&) {
  }
  CloseOnDestroy();
  TCRVioTcpSSL::CloseSocket();
}

void TCRVioTcpSSL::SetServerChecks(const TSSLOptions& Options) {
  FTrustServerCertificate = Options.FTrustServerCertificate;
  FIgnoreValidity = Options.FIgnoreServerCertificateValidity;
  FIgnoreConstraints = Options.FIgnoreServerCertificateConstraints;
  FIdentityDNSName = Options.FIdentityDNSName;
}

void TCRVioTcpSSL::CloseSocket() {
  TCRVioTcp::CloseSocket();  // wakes a reader blocked in the socket layer
  FreeSSL();
}

void TCRVioTcpSSL::FreeSSL() {
  std::lock_guard lock(FSSLLock);
  FisSecure = false;
  if (Fssl_arg != nullptr) Lib.SSL_free(Fssl_arg);  // frees the socket layer too
  Fssl_arg = nullptr;
  if (FContext != nullptr) Lib.SSL_CTX_free(FContext);
  FContext = nullptr;
}

// ---- Context set-up ----

void TCRVioTcpSSL::SetCipherList(SSL_CTX* Context) {
  const String list = Trim(FSSL_cipher);
  if (list.empty()) return;  // the library's defaults
  // TLS 1.3 suites ("TLS_...") and the older ciphers are set apart; a list
  // of one kind only keeps the connection to the versions that have them.
  std::string tls13, older;
  const AnsiString text = StringToAnsi(list);
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find_first_of(": ,", start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    std::string& into = name.rfind(kTls13Prefix, 0) == 0 ? tls13 : older;
    if (!name.empty()) into += (into.empty() ? "" : ":") + name;
    start = end + 1;
  }
  bool ok = true;
  if (!older.empty()) ok = Need(Lib.SSL_CTX_set_cipher_list)(Context, older.c_str()) == 1;
  if (ok) ok = Need(Lib.SSL_CTX_set_ciphersuites)(Context, tls13.c_str()) == 1 || tls13.empty();
  if (!ok) RaiseWithReason(Format(kBadCipherList, {list}));
  if (tls13.empty())
    Need(Lib.SSL_CTX_ctrl)(Context, SSL_CTRL_SET_MAX_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  else if (older.empty())
    Need(Lib.SSL_CTX_ctrl)(Context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_3_VERSION, nullptr);
}

void TCRVioTcpSSL::SetClientCertificate(SSL_CTX* Context) {
  if (FSSL_cert.empty()) return;  // no client certificate offered
  const String& key = FSSL_key.empty() ? FSSL_cert : FSSL_key;
  if (Need(Lib.SSL_CTX_use_certificate_chain_file)(Context, FileName(FSSL_cert).c_str()) != 1)
    RaiseWithReason(Format(kCertUnusable, {FSSL_cert}));
  if (Need(Lib.SSL_CTX_use_PrivateKey_file)(Context, FileName(key).c_str(), SSL_FILETYPE_PEM) != 1)
    RaiseWithReason(Format(kKeyUnusable, {key}));  // also a key that does not match the certificate
}

void TCRVioTcpSSL::SetAuthorities(SSL_CTX* Context) {
  if (FSSL_ca.empty() && FSSL_capath.empty()) {
    // The system's authorities; without them verification fails later,
    // with its own reason.
    Need(Lib.SSL_CTX_set_default_verify_paths)(Context);
    ClearLibraryErrors();
    return;
  }
  const std::string ca = FileName(FSSL_ca), capath = FileName(FSSL_capath);
  if (Need(Lib.SSL_CTX_load_verify_locations)(Context, ca.empty() ? nullptr : ca.c_str(),
                                                capath.empty() ? nullptr : capath.c_str()) != 1)
    RaiseWithReason(Format(kAuthoritiesUnreadable, {FSSL_ca.empty() ? FSSL_capath : FSSL_ca}));
}

SSL_CTX* TCRVioTcpSSL::NewContext() {
  SSL_CTX* context = Need(Lib.SSL_CTX_new)(Need(Lib.TLS_client_method)());
  if (context == nullptr) RaiseWithReason(kContextFailed);
  try {
    Need(Lib.SSL_CTX_ctrl)(context, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    SetCipherList(context);
    SetClientCertificate(context);
    SetAuthorities(context);
    Need(Lib.SSL_CTX_set_verify)(context, FTrustServerCertificate ? SSL_VERIFY_NONE : SSL_VERIFY_PEER, nullptr);
    if (FIgnoreValidity)
      Need(Lib.X509_VERIFY_PARAM_set_flags)(Need(Lib.SSL_CTX_get0_param)(context), X509_V_FLAG_NO_CHECK_TIME);
  } catch (...) {
    Lib.SSL_CTX_free(context);
    throw;
  }
  return context;
}

// ---- Handshake ----

void TCRVioTcpSSL::Handshake(SSL* Ssl) {
  BIO* bio = Need(Lib.BIO_new)(Lib.SocketMethod);
  if (bio == nullptr) RaiseWithReason(kSslNewFailed);
  Lib.BIO_set_data(bio, this);
  Lib.BIO_set_init(bio, 1);
  Need(Lib.SSL_set_bio)(Ssl, bio, bio);  // Ssl owns it from here
  const String name = FIdentityDNSName.empty() ? FHostName : FIdentityDNSName;
  const AnsiString name8 = StringToAnsi(name);
  if (!FTrustServerCertificate && !FIgnoreConstraints) {
    // An IP address is checked against the certificate's addresses.
    if (Need(Lib.SSL_set1_host)(Ssl, name8.c_str()) != 1) RaiseWithReason(Format(kVerifyFailed, {name}));
  }
  if (!IsAddressIPv6(name) && name8.find_first_not_of("0123456789.") != std::string::npos)
    Need(Lib.SSL_ctrl)(Ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(name8.c_str()));
  Need(Lib.SSL_set_connect_state)(Ssl);
  FSocketErrno = 0;
  ClearLibraryErrors();
  const int r = Need(Lib.SSL_do_handshake)(Ssl);
  if (r == 1) return;
  const int e = Need(Lib.SSL_get_error)(Ssl, r);
  String message = Format(kHandshakeFailed, {r, e, r});
  const long verify = Need(Lib.SSL_get_verify_result)(Ssl);
  const String reason = TakeLibraryError();
  if (verify != X509_V_OK)
    message += kLineBreak + Format(kVerifyFailed, {Utf8ToString(Need(Lib.X509_verify_cert_error_string)(verify))});
  else if (FSocketErrno != 0)
    message += kLineBreak + FormatSocketMessage(kErrorOnReading, FSocketErrno);
  else if (!reason.empty())
    message += kLineBreak + reason;
  else if (e == SSL_ERROR_SYSCALL)
    message += String(kLineBreak) + kClosedInHandshake;
  throw ESSLError(message);
}

void TCRVioTcpSSL::SetisSecure(bool Value) {
  if (!Value || FSd == -1) throw EAssertionFailed(kOnlyTrueOnOpenSocket);
  std::lock_guard lock(FSSLLock);
  assert(Fssl_arg == nullptr && !FisSecure);
  {
    std::lock_guard init(SSLInitLock);
    InitializeLibrary();
  }
  // Used later without a check: reads, writes and clean-up must not find a
  // missing function halfway.
  Need(Lib.SSL_free), Need(Lib.SSL_CTX_free), Need(Lib.SSL_read), Need(Lib.SSL_write), Need(Lib.SSL_get_error),
      Need(Lib.SSL_pending);
  SSL_CTX* context = NewContext();
  SSL* ssl = Need(Lib.SSL_new)(context);
  if (ssl == nullptr) {
    Lib.SSL_CTX_free(context);
    RaiseWithReason(kSslNewFailed);
  }
  try {
    Handshake(ssl);
  } catch (...) {
    Lib.SSL_free(ssl);
    Lib.SSL_CTX_free(context);
    throw;
  }
  FContext = context;
  Fssl_arg = ssl;
  FisSecure = true;
}

// ---- Secure reading and writing ----

int TCRVioTcpSSL::SocketRecv(char* Buffer, int Count) {
  const int sd = FSd;
  if (sd == -1) {
    FSocketErrno = ENOTCONN;
    return -1;
  }
  ssize_t r;
  do {
    r = ::recv(sd, Buffer, static_cast<std::size_t>(Count), 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) FSocketErrno = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
  return static_cast<int>(r);
}

int TCRVioTcpSSL::SocketSend(const char* Buffer, int Count) {
  const int sd = FSd;
  if (sd == -1) {
    FSocketErrno = ENOTCONN;
    return -1;
  }
  ssize_t r;
  do {
    r = ::send(sd, Buffer, static_cast<std::size_t>(Count), MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  if (r < 0) FSocketErrno = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
  return static_cast<int>(r);
}

// A failed SSL_read / SSL_write: the socket's error when the socket failed,
// else the library's reason; a clean close by the peer records nothing.
void TCRVioTcpSSL::RecordIOFailure(int SslError, bool Reading) {
  const String reason = TakeLibraryError();
  if (SslError == SSL_ERROR_ZERO_RETURN) return;
  if (FSocketErrno != 0) {
    FLastErrorCode = FSocketErrno;
    FLastError = FormatSocketMessage(Reading ? kErrorOnReading : kErrorOnWriting, FSocketErrno);
  } else if (!reason.empty()) {
    FLastError = Format(kTlsError, {reason});
  }
}

int TCRVioTcpSSL::ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) {
  if (!FisSecure) return TCRVioTcp::ReadNoWait(Buffer, Offset, Count);
  std::lock_guard lock(FSSLLock);
  assert(Count >= 0 && (!FisSecure || Fssl_arg != nullptr));
  FLastError.clear();
  FLastErrorCode = 0;
  if (Fssl_arg == nullptr) return 0;  // closed meanwhile
  for (int attempt = 0; attempt < MaxIOAttempts; ++attempt) {
    FSocketErrno = 0;
    ClearLibraryErrors();
    const int r = Lib.SSL_read(Fssl_arg, Buffer + Offset, Count);
    if (r > 0) return r;
    const int e = Lib.SSL_get_error(Fssl_arg, r);
    if (e == SSL_ERROR_WANT_READ) continue;
    RecordIOFailure(e, true);
    return 0;
  }
  return 0;
}

int TCRVioTcpSSL::WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) {
  if (!FisSecure) return TCRVioTcp::WriteNoWait(Buffer, Offset, Count);
  std::lock_guard lock(FSSLLock);
  assert(Count >= 0 && (!FisSecure || Fssl_arg != nullptr));
  FLastError.clear();
  FLastErrorCode = 0;
  if (Fssl_arg == nullptr) return 0;
  for (int attempt = 0; attempt < MaxIOAttempts; ++attempt) {
    FSocketErrno = 0;
    ClearLibraryErrors();
    const int r = Lib.SSL_write(Fssl_arg, Buffer + Offset, Count);
    if (r > 0) return r;
    const int e = Lib.SSL_get_error(Fssl_arg, r);
    if (e == SSL_ERROR_WANT_WRITE) continue;
    RecordIOFailure(e, false);
    if (FLastErrorCode == 0 && FLastError.empty()) FLastError = Format(kTlsError, {String(u"connection closed")});
    return 0;
  }
  return 0;
}

int TCRVioTcpSSL::GetAvailable() {
  int pending = 0;
  if (FisSecure) {
    std::lock_guard lock(FSSLLock);
    if (Fssl_arg != nullptr) pending = Lib.SSL_pending(Fssl_arg);
  }
  return pending + TCRVioTcp::GetAvailable();
}

bool TCRVioTcpSSL::WaitForData(int Timeout) {
  if (FisSecure) {
    // Bytes the library already decrypted never show on the socket.
    std::lock_guard lock(FSSLLock);
    if (Fssl_arg != nullptr && Lib.SSL_pending(Fssl_arg) > 0) return true;
  }
  return TCRVioTcp::WaitForData(Timeout);
}

String TCRVioTcpSSL::ProtocolVersion() {
  std::lock_guard lock(FSSLLock);
  return Fssl_arg != nullptr ? Utf8ToString(Need(Lib.SSL_get_version)(Fssl_arg)) : String();
}

String TCRVioTcpSSL::CipherName() {
  std::lock_guard lock(FSSLLock);
  if (Fssl_arg == nullptr) return String();
  return Utf8ToString(Need(Lib.SSL_CIPHER_get_name)(Need(Lib.SSL_get_current_cipher)(Fssl_arg)));
}

}  // namespace vl
