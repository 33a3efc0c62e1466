// The phone remote on the network: Qt's HTTP server carries each request to
// TRemoteService and its reply back; pages that opened a WebSocket at /ws
// with a session get the live state whenever the console changes. A
// connection whose request outgrows kRemoteMaxRequest is answered 413 and
// closed before the HTTP server sees the rest.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

class QWebSocket;

namespace vl {

class TConsolePanel;
class TRemoteService;
class THttpFront;

// Invariant: listening exactly while the service is open; every socket in
// FPages has a session of the service and is dropped when the service
// closes its sessions.
class TRemoteServer : public QObject {
  Q_OBJECT

 public:
  TRemoteServer(TConsolePanel* console, TRemoteService* service, QObject* parent = nullptr);
  ~TRemoteServer() override;

  // Listens on `address` (QHostAddress::Any: every interface) and `port`
  // (0: one the system picks) and opens the service; false, with the
  // system's reason in Error(), when the port cannot be had.
  bool Start(const QHostAddress& address, quint16 port);
  // Closes the service, every page and the listening socket.
  void Stop();
  bool Listening() const { return FHttp != nullptr; }
  quint16 Port() const { return FPort; }
  const QString& Error() const { return FError; }
  int PageCount() const { return static_cast<int>(FPages.size()); }

 private:
  void AcceptPages();
  void PushState();
  void DropPages();
  TRemoteService* FService;
  std::unique_ptr<THttpFront> FHttp;
  std::vector<std::unique_ptr<QWebSocket>> FPages;
  QTimer FPush;  // gathers the changes of one handler into one message
  quint16 FPort = 0;
  QString FError;
};

// The LAN address a phone reaches this machine at: the chosen one, or for
// every interface the first IPv4 address of an interface that is up and not
// loopback (loopback when there is none).
QHostAddress ReachableAddress(const QHostAddress& bound);

}  // namespace vl
