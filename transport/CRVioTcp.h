// Unit CRVioTcp: a TCP stream — host resolution, connect (optionally under a
// connection time-out enforced by a connector thread), bind/listen/accept,
// and one recv/send per ReadNoWait/WriteNoWait.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "transport/CRVioSocket.h"

namespace vl {

// A socket address with its length.
struct TSockAddr {
  sockaddr_storage Addr{};
  socklen_t Len = 0;
};

// True when Host is written as an IPv6 literal: only ASCII letters, digits,
// "%", "/" and ":", with at least one ":".
bool IsAddressIPv6(StringView Host);

// Resolves Host for a TCP stream of the given IP version; returns the first
// address record with Port filled in, or false with the resolver's error code.
bool GetHostAddrInfo(StringView Host, int Port, TIPVersion IPVersion, TSockAddr& Result, int& ErrorCode);

struct TConnectorState;

// The thread that runs one connect attempt when a connection time-out is set.
// Invariant: its state is shared with the thread, so an abandoned attempt may
// finish after the stream gave up on it; its socket is then closed, never used.
class TConnector {
 public:
  TConnector(TCRConnectMode ConnectMode, const String& Hostname, int Port, TIPVersion IPVersion);
  ~TConnector();  // abandons the attempt when it has not been taken

  // Waits up to TimeoutMSec; true when the attempt finished in time.
  bool WaitFor(int TimeoutMSec);
  // After a finished wait: the attempt's outcome, handed to the caller.
  void TakeResult(int& Sd, std::unique_ptr<TSockAddr>& SockAddr, String& LastError, int& LastErrorCode);

 private:
  std::shared_ptr<TConnectorState> FState;
};

using TConnectCallback = std::function<void(void* State)>;

// TCP stream.
// Invariants: FRemoteSockAddr exists exactly while FSd is open after a
// successful connect, bind or accept; FConnectMode is cmConnect except during
// Bind; FAcceptedSocket is held only between BeginAccept and EndAccept.
class TCRVioTcp : public TCRVioSocket {
 public:
  TCRVioTcp();
  TCRVioTcp(const String& HostName, int Port, TIPVersion IPVersion = ivIPv4);
  ~TCRVioTcp() override;

  int GetAvailable() override;
  bool TryConnect() override;
  void Connect() override;
  int ReadNoWait(std::uint8_t* Buffer, int Offset, int Count) override;
  int WriteNoWait(const std::uint8_t* Buffer, int Offset, int Count) override;
  int Write(const std::uint8_t* Buffer, int Offset, int Count) override;
  void Init() override;
  void CloseSocket() override;
  // Waits for the connector; true when the wait ended by time-out.
  virtual bool WaitForConnect(TConnector& AConnector, int AConnectionTimeoutMSec, String& AErrorDesc);

  // Resolves Host and connects (or binds) Sd, creating it when -1. On failure
  // ErrorCode/ErrorText describe it and Sd is -1.
  static bool InternalConnect(const String& Host, int Port, int& ErrorCode, String& ErrorText, int& Sd,
                              std::unique_ptr<TSockAddr>& SockAddr, TCRConnectMode ConnectMode,
                              TIPVersion IPVersion);

  void Bind();
  void Listen(int Backlog);
  void Accept(int& NewSd, std::unique_ptr<TSockAddr>& From);
  std::unique_ptr<TCRVioTcp> CreateNew(int NewSd, std::unique_ptr<TSockAddr> From);
  void ShutDown(int How);
  std::int32_t GetSocketOption(int Level, int Name);
  void SetSocketOption(int Level, int Name, std::int32_t Value);

  void BeginConnect(const String& Host, int Port, TConnectCallback Callback, void* State, TIPVersion IPVersion);
  void EndConnect();
  void BeginAccept(void* State, TConnectCallback Callback);
  std::unique_ptr<TCRVioTcp> EndAccept();

  // The address that was connected, bound or accepted from.
  const TSockAddr& RemoteSockAddr();
  // The local port of the open socket (the one picked when bound to port 0).
  int LocalPort();

 protected:
  std::unique_ptr<TSockAddr> FRemoteSockAddr;
  TCRConnectMode FConnectMode = cmConnect;
  bool FBeginConnect = false;
  bool FBeginAccept = false;
  std::unique_ptr<TCRVioTcp> FAcceptedSocket;

 private:
  void ApplyConnectedOptions();
};

}  // namespace vl
