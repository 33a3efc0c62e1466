// Unit CRVioTcpSSL: a TCP stream that switches to TLS after it was opened in
// the clear. OpenSSL 3 is loaded at run time (libcrypto.so.3, libssl.so.3);
// the TLS records travel through a socket layer of our own that writes with
// MSG_NOSIGNAL and reads under the socket's receive time-out.
//
//   caller ──Read/Write──▶ SSL_read/SSL_write ──▶ socket layer ──recv/send──▶ FSd
//
// The server's certificate chain and name are verified unless the options
// switch parts of that off; TLS 1.2 is the oldest version spoken.
#pragma once

#include <mutex>

#include "transport/CRVioTcp.h"

struct ssl_st;
struct ssl_ctx_st;

namespace vl {

// A TLS set-up or handshake failure; the message names the file, the list or
// the library's reason.
VL_DECLARE_EXCEPTION(ESSLError, Exception);

// Attempts of one SSL_read / SSL_write that the library answers with "want
// read" / "want write".
constexpr int MaxIOAttempts = 10;

// Names of the crypto and SSL libraries; change them before the first TLS
// stream is created (they are read once, under SSLInitLock).
extern String LIBEAY32DLL;  // default "libcrypto.so.3"
extern String SSLEAY32DLL;  // default "libssl.so.3"
extern std::mutex SSLInitLock;

// True when both libraries are loaded and their functions looked up.
bool LoadedSSLLib();
// Loads both libraries; unless Silent, failure raises EOSError with the
// "couldn't be loaded" message. Callers hold SSLInitLock.
void LoadSSLLib(bool Silent = false);
// Loads the libraries under SSLInitLock when they are not loaded yet.
void InitSSLLib(bool Silent = false);

// A TCP stream that becomes a TLS client stream on SetisSecure(true).
// Invariants: Fssl_arg is null or the connection object of the open socket,
// and FisSecure is true exactly while it exists after a completed handshake;
// Fssl_arg and the context are used and freed only under FSSLLock, so a Close
// from another thread frees them only once no SSL_read / SSL_write runs.
class TCRVioTcpSSL : public TCRVioTcp {
 public:
  // Raises EOSError when the libraries cannot be loaded.
  TCRVioTcpSSL(const String& hostname, int port, const String& SSL_key, const String& SSL_cert, const String& SSL_ca,
               const String& SSL_capath, const String& SSL_cipher, TIPVersion IPVersion = ivIPv4);
  ~TCRVioTcpSSL() override;

  // The server checks: trust (no verification at all), ignore validity
  // (dates), ignore constraints (the name), and the name to expect instead of
  // the host.
  void SetServerChecks(const TSSLOptions& Options);

  // Performs the TLS client handshake on the open socket; only true is
  // allowed. Failures raise ESSLError; the stream then stays in the clear.
  void SetisSecure(bool Value);
  bool IsSecure() const { return FisSecure; }

  int GetAvailable() override;
  bool WaitForData(int Timeout) override;
  int ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) override;
  int WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) override;
  void CloseSocket() override;

  // The negotiated protocol version and cipher ("TLSv1.3", ...); empty in
  // the clear.
  String ProtocolVersion();
  String CipherName();

  // Used by the socket layer under OpenSSL: one recv / one send on FSd.
  int SocketRecv(char* Buffer, int Count);
  int SocketSend(const char* Buffer, int Count);

 private:
  ssl_ctx_st* NewContext();
  void SetCipherList(ssl_ctx_st* Context);
  void SetClientCertificate(ssl_ctx_st* Context);
  void SetAuthorities(ssl_ctx_st* Context);
  void Handshake(ssl_st* Ssl);
  void FreeSSL();
  void RecordIOFailure(int SslError, bool Reading);

  bool FisSecure = false;
  String FSSL_key;
  String FSSL_cert;
  String FSSL_ca;
  String FSSL_capath;
  String FSSL_cipher;
  bool FTrustServerCertificate = false;
  bool FIgnoreValidity = false;
  bool FIgnoreConstraints = false;
  String FIdentityDNSName;
  ssl_ctx_st* FContext = nullptr;
  ssl_st* Fssl_arg = nullptr;
  int FSocketErrno = 0;  // errno of the socket layer's last failed call
  std::mutex FSSLLock;
};

}  // namespace vl
