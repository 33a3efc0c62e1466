// A TLS session whose SSL library cannot be loaded fails before it connects;
// its own program, since the libraries stay loaded once they are.
#include <gtest/gtest.h>
#include <poll.h>

#include "mysql/protocol/MySqlSessionRud.h"
#include "transport/CRVioTcpSSL.h"
#include "transport/LoopbackPeer.h"

namespace vl {
namespace {

TEST(SessionSslLibrary, MissingLibraryIsReportedAndNothingIsSent) {
  ASSERT_FALSE(LoadedSSLLib());
  test::LoopbackListener listener;
  const String loaded = SSLEAY32DLL;
  SSLEAY32DLL = u"/nonexistent/libssl.so.3";
  TMySqlSession session;
  session.protocolType = MYSQL_PROTOCOL_SSL;
  try {
    session.Connect(u"127.0.0.1", u"user", u"pw", u"", listener.Port, u"", 0);
    ADD_FAILURE() << "connected";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message().rfind(
                  u"OpenSSL client library couldn't be loaded. Please place libcrypto.so.3 and "
                  u"/nonexistent/libssl.so.3 to system folder (included to PATH) or to the folder with executable "
                  u"unit of main program.\r\n/nonexistent/libssl.so.3: ",
                  0),
              0u)
        << e.what();
  }
  pollfd p{listener.Fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 100), 0) << "the session reached the server";
  EXPECT_FALSE(LoadedSSLLib());

  SSLEAY32DLL = loaded;  // a later attempt loads
  InitSSLLib();
  EXPECT_TRUE(LoadedSSLLib());
}

}  // namespace
}  // namespace vl
