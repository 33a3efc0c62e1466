// The phone remote's HTTP and WebSocket front.
#include "app/RemoteServer.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include "app/Console.h"
#include "app/RemoteService.h"

namespace vl {
namespace {

// Compared with the number of sockets still parented to the listening server, the new one
// included.
constexpr int kMaxConnections = 64;
constexpr char kPagesPath[] = "/ws";
constexpr char kNoPage[] = "Digite o PIN para receber o estado ao vivo.";
constexpr char kTooLargeReply[] =
    "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Counts what a connection sends between two replies; past the limit it
// answers 413, drops the rest and closes. Connected before the HTTP server's
// own reader, so it sees every byte first.
void GuardSize(QTcpSocket* socket) {
  // Shared by both handlers; it lives as long as either of them, so as long as the socket.
  auto received = std::make_shared<qint64>(0);  // -1: answered, closing
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received] {
    // Bytes add up over readyRead calls until bytesWritten resets the count after a reply, so each
    // request is measured on its own.
    if (*received >= 0) *received += socket->bytesAvailable();
    if (*received >= 0 && *received <= kRemoteMaxRequest) return;
    // Over the limit everything is read and discarded; -1 makes later reads discard too without a
    // second 413.
    socket->readAll();
    if (*received < 0) return;
    *received = -1;
    socket->write(kTooLargeReply);
    socket->disconnectFromHost();
  });
  QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [received] {
    // Reset only from a positive count: the -1 of a closing connection stays.
    if (*received > 0) *received = 0;
  });
}

// Accepts connections up to kMaxConnections, each with its size guard.
class TGuardedTcpServer : public QTcpServer {
 public:
  using QTcpServer::QTcpServer;

 protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QTcpSocket(this);
    // Over the limit, or when the descriptor cannot be taken, the new socket is deleted at once.
    if (!socket->setSocketDescriptor(descriptor) || findChildren<QTcpSocket*>().size() > kMaxConnections) {
      delete socket;
      return;
    }
    // Deleted after it disconnects, which also lowers the count checked above.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Connected before addPendingConnection hands the socket to the HTTP server; Qt calls slots in
    // connection order, so the guard reads first.
    GuardSize(socket);
    addPendingConnection(socket);
  }
};

TRemoteRequest ToRequest(const QHttpServerRequest& request) {
  TRemoteRequest r;
  // The name of the method's enum key in capitals, such as "Get" becoming "GET".
  r.Method = QByteArray(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(static_cast<int>(request.method())))
                 .toUpper();
  r.Path = request.url().path();
  r.Query = request.query();
  r.Peer = request.remoteAddress();
  r.Cookie = request.value("cookie");
  r.ContentType = request.value("content-type").toLower();
  r.Body = request.body();
  // Only the encoded path and query are counted, without scheme and host.
  r.UrlSize = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority).size();
  return r;
}

}  // namespace

// Qt's HTTP server, every request to the service.
class THttpFront : public QAbstractHttpServer {
 public:
  THttpFront(TRemoteService* service, QObject* parent) : QAbstractHttpServer(parent), FService(service) {}

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    // A page's WebSocket with a session: left to the HTTP server, which
    // hands the connection to its WebSocket side; any other upgrade is refused.
    if (request.value("upgrade").toLower() == "websocket")
      return request.url().path() == QLatin1String(kPagesPath) && FService->HasSession(request.value("cookie"));
    const TRemoteReply reply = FService->Handle(ToRequest(request));
    QHttpServerResponse response(reply.ContentType, reply.Body,
                                 static_cast<QHttpServerResponse::StatusCode>(reply.Status));
    for (const auto& [name, value] : reply.Headers) response.addHeader(name, value);
    response.write(makeResponder(request, socket));
    return true;
  }
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
    // Answered 403 with a JSON body holding the reason.
    makeResponder(request, socket).write(QJsonDocument(QJsonObject{{"erro", QString::fromUtf8(kNoPage)}}),
                                         QHttpServerResponder::StatusCode::Forbidden);
  }

 private:
  TRemoteService* FService;
};

TRemoteServer::TRemoteServer(TConsolePanel* console, TRemoteService* service, QObject* parent)
    : QObject(parent), FService(service) {
  // A single-shot timer of zero delay: several Changed signals in one pass of the event loop only
  // restart it, so PushState runs once after them.
  FPush.setSingleShot(true);
  FPush.setInterval(0);
  connect(&FPush, &QTimer::timeout, this, &TRemoteServer::PushState);
  connect(console, &TConsolePanel::Changed, &FPush, qOverload<>(&QTimer::start));
  // When the service closes its sessions, the pages it served are closed too.
  connect(service, &TRemoteService::SessionsClosed, this, &TRemoteServer::DropPages);
}

TRemoteServer::~TRemoteServer() { Stop(); }

bool TRemoteServer::Start(const QHostAddress& address, quint16 port) {
  // Stopped first so a second Start replaces the running server.
  Stop();
  // No Qt parent: FHttp owns the front, and the TCP server is its child, so resetting FHttp frees
  // the listening socket along with it.
  auto http = std::make_unique<THttpFront>(FService, nullptr);
  auto* tcp = new TGuardedTcpServer(http.get());
  // On failure, both die when http goes out of scope and FHttp stays empty, so Listening() stays
  // false.
  if (!tcp->listen(address, port)) {
    FError = tcp->errorString();
    return false;
  }
  FError.clear();
  // The port actually bound, which differs from `port` when 0 was asked for.
  FPort = tcp->serverPort();
  http->bind(tcp);
  connect(http.get(), &QAbstractHttpServer::newWebSocketConnection, this, &TRemoteServer::AcceptPages);
  FHttp = std::move(http);
  // The service opens only once listening succeeds, matching the invariant of the class.
  FService->Open();
  return true;
}

void TRemoteServer::Stop() {
  // The service closes while FHttp still exists, so its pages close before the HTTP server and its
  // connections go.
  if (FService->IsOpen()) FService->Close();  // drops the pages
  FHttp.reset();                              // closes every connection
  FPort = 0;
}

void TRemoteServer::AcceptPages() {
  while (FHttp && FHttp->hasPendingWebSocketConnections()) {
    std::unique_ptr<QWebSocket> page = FHttp->nextPendingWebSocketConnection();
    // Pages only listen: anything they send is cut short.
    page->setMaxAllowedIncomingMessageSize(kRemoteMaxBody);
    page->setMaxAllowedIncomingFrameSize(kRemoteMaxBody);
    QWebSocket* raw = page.get();
    // On disconnect, the page is removed from FPages, and its unique_ptr deletes it.
    connect(raw, &QWebSocket::disconnected, this, [this, raw] {
      std::erase_if(FPages, [raw](const auto& p) { return p.get() == raw; });
    });
    // Each new page gets the current state at once instead of waiting for the console's next
    // change.
    raw->sendTextMessage(QString::fromUtf8(QJsonDocument(FService->State()).toJson(QJsonDocument::Compact)));
    FPages.push_back(std::move(page));
  }
}

void TRemoteServer::PushState() {
  if (FPages.empty()) return;
  const QString message = QString::fromUtf8(QJsonDocument(FService->State()).toJson(QJsonDocument::Compact));
  for (const auto& page : FPages) page->sendTextMessage(message);
}

void TRemoteServer::DropPages() {
  // Moved out so that nothing can change FPages while the loop runs; disconnecting from this drops
  // the erase handler, and the sockets are deleted when `pages` leaves scope.
  auto pages = std::move(FPages);
  FPages.clear();
  for (const auto& page : pages) {
    page->disconnect(this);
    page->close(QWebSocketProtocol::CloseCodeGoingAway);
  }
}

QHostAddress ReachableAddress(const QHostAddress& bound) {
  // A specific address is already reachable and is returned as it is.
  if (bound != QHostAddress::Any && bound != QHostAddress::AnyIPv4 && bound != QHostAddress::AnyIPv6) return bound;
  for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
    const auto flags = nic.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
        flags.testFlag(QNetworkInterface::IsLoopBack))
      continue;
    for (const QNetworkAddressEntry& entry : nic.addressEntries())
      if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) return entry.ip();
  }
  // Only when no interface that is up and not loopback has an IPv4 address.
  return QHostAddress(QHostAddress::LocalHost);
}

}  // namespace vl
