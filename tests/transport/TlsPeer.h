// The server side of TLS for the stream and session tests: certificates made
// with the openssl command once per test program (an authority, a server
// certificate for localhost / 127.0.0.1, the same signed by a foreign
// authority, an expired one), and a TLS server end on an accepted socket.
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace vl::test {

// Certificate files in a private folder, removed by Remove().
struct TestCertificates {
  std::filesystem::path Dir;
  std::string Ca, ServerCert, ServerKey, ForeignCa, ExpiredCert, OtherNameCert;

  static TestCertificates Make() {
    TestCertificates c;
    c.Dir = std::filesystem::temp_directory_path() / ("vl_tls_" + std::to_string(::getpid()));
    std::filesystem::create_directories(c.Dir);
    const std::string d = c.Dir.string();
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=TestCA -keyout ca.key -out ca.pem && "
        "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=ForeignCA -keyout foreign.key -out foreign.pem && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr && "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext && "
        "printf 'subjectAltName=DNS:other.example\\n' > other.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile san.ext "
        "-out server.pem && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days -1 -extfile san.ext "
        "-out expired.pem && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 -extfile other.ext "
        "-out other.pem";
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("openssl could not make the test certificates");
    c.Ca = d + "/ca.pem";
    c.ServerCert = d + "/server.pem";
    c.ServerKey = d + "/server.key";
    c.ForeignCa = d + "/foreign.pem";
    c.ExpiredCert = d + "/expired.pem";
    c.OtherNameCert = d + "/other.pem";
    return c;
  }
  void Remove() const { std::filesystem::remove_all(Dir); }
};

// The TLS server end of one accepted socket, on its own thread. OpenSSL's
// socket writes may raise SIGPIPE once the client has gone: the signal is
// blocked on this thread only, so the client's side is still tested for it.
// Invariant: FSsl exists from a successful Accept until destruction.
class TlsServerEnd {
 public:
  TlsServerEnd(const std::string& CertFile, const std::string& KeyFile) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    FContext = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(FContext, CertFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(FContext, KeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("server certificate");
  }
  ~TlsServerEnd() {
    if (FSsl) SSL_free(FSsl);
    SSL_CTX_free(FContext);
  }
  TlsServerEnd(const TlsServerEnd&) = delete;
  TlsServerEnd& operator=(const TlsServerEnd&) = delete;

  // The server handshake on Fd; false when the client gave up.
  bool Accept(int Fd) {
    FSsl = SSL_new(FContext);
    SSL_set_fd(FSsl, Fd);
    return SSL_accept(FSsl) == 1;
  }
  bool Write(const void* Data, std::size_t Size) { return SSL_write(FSsl, Data, int(Size)) == int(Size); }
  // Fills Size bytes; false on end or failure.
  bool ReadAll(void* Data, std::size_t Size) {
    auto* p = static_cast<char*>(Data);
    while (Size > 0) {
      int n = SSL_read(FSsl, p, int(Size));
      if (n <= 0) return false;
      p += n;
      Size -= std::size_t(n);
    }
    return true;
  }
  SSL* Ssl() const { return FSsl; }

 private:
  SSL_CTX* FContext = nullptr;
  SSL* FSsl = nullptr;
};

}  // namespace vl::test
