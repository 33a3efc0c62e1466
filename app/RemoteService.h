// The phone remote's request handlers, apart from the network: the PIN and
// the sessions it opens, the lock-out of an address after wrong PINs, the
// size limits, the pages, and the actions, each one a call into the
// operator console or the data module's search (what the window does, never
// SQL or a file named by the request). TRemoteServer carries requests here.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrlQuery>
#include <functional>

namespace vl {

class TConsolePanel;

// The limits every request is held to; the network side cuts a connection
// whose request grows past kRemoteMaxRequest before it is parsed.
inline constexpr qsizetype kRemoteMaxBody = 2048;
inline constexpr qsizetype kRemoteMaxUrl = 1024;
inline constexpr qsizetype kRemoteMaxRequest = 16384;
inline constexpr int kRemoteMaxResults = 100;
inline constexpr int kRemoteWrongPins = 5;
inline constexpr qint64 kRemoteLockMs = 60000;
inline constexpr char kRemoteCookie[] = "vl_sessao";

struct TRemoteRequest {
  QByteArray Method;  // "GET", "POST", ...
  QString Path;       // "/api/buscar"
  QUrlQuery Query;
  QHostAddress Peer;
  QByteArray Cookie;       // the Cookie header
  QByteArray ContentType;  // the Content-Type header
  QByteArray Body;
  qsizetype UrlSize = 0;  // the request target's length
};

struct TRemoteReply {
  int Status = 200;
  QByteArray ContentType;
  QByteArray Body;
  QList<QPair<QByteArray, QByteArray>> Headers;
  QJsonObject Json() const;  // the body as a JSON object (empty for another body)
};

// Invariants: while open, PIN is six digits and every session token was
// handed out for it; closed, there is no session and no PIN. An address with
// kRemoteWrongPins wrong PINs in a row is refused, right PIN or not, for
// kRemoteLockMs. The console given outlives the service.
class TRemoteService : public QObject {
  Q_OBJECT

 public:
  // Milliseconds on a clock that never goes back.
  using TClock = std::function<qint64()>;

  explicit TRemoteService(TConsolePanel* console, QObject* parent = nullptr);

  // A new PIN, no sessions, no lock-outs.
  void Open();
  // Forgets the PIN and every session; SessionsClosed follows.
  void Close();
  bool IsOpen() const { return !FPin.isEmpty(); }
  const QString& Pin() const { return FPin; }
  void SetClock(TClock clock) { FClock = std::move(clock); }

  TRemoteReply Handle(const TRemoteRequest& request);
  // Whether a Cookie header carries a session of this service.
  bool HasSession(const QByteArray& cookieHeader) const;
  // What every page shows: live slide, blanking, next in line, the verse
  // after the live one for the stage, the roteiro.
  QJsonObject State() const;

 signals:
  void SessionsClosed();

 private:
  using TAction = TRemoteReply (TRemoteService::*)(const TRemoteRequest&, const QJsonObject&);
  struct TRoute {
    const char* Method;
    const char* Path;
    bool NeedsSession;
    TAction Action;
  };
  static const TRoute kRoutes[];

  TRemoteReply Page(const TRemoteRequest& request) const;
  TRemoteReply Enter(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply Leave(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply GetState(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply Search(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply Preview(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply Project(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply Next(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply Previous(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply Background(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply Black(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply Roteiro(const TRemoteRequest& request, const QJsonObject& body);
  TRemoteReply StateReply() const;

  QByteArray SessionOf(const QByteArray& cookieHeader) const;
  QString PeerKey(const QHostAddress& peer) const;
  void ForgetOldLocks();

  struct TAttempts {
    int Wrong = 0;
    qint64 LockedUntil = 0;
  };
  TConsolePanel* FConsole;
  TClock FClock;
  QString FPin;
  QList<QByteArray> FSessions;  // oldest first
  QHash<QString, TAttempts> FAttempts;
};

}  // namespace vl
