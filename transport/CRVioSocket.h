// Unit CRVioSocket: what every socket stream shares — host, port, bind
// address, IP version, time-outs, buffer sizes, the socket handle and waiting
// for data.
#pragma once

#include <atomic>
#include <cstdint>

#include "transport/CRVio.h"

namespace vl {

constexpr int DefaultSocketBufferSize = 8192;  // send and receive buffer default
constexpr int DefaultReceiveTimeout = 30;      // seconds

// A stream over one socket handle.
// Invariants: FSd is -1 or an open socket owned by this stream; host, port,
// bind address and IP version do not change while FSd is open. FSd is atomic
// because Close may run on another thread than a blocked read.
class TCRVioSocket : public TCRVio {
 public:
  TCRVioSocket();
  TCRVioSocket(const String& HostName, int Port, TIPVersion IPVersion);
  ~TCRVioSocket() override;

  int GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int Value) override { FConnectionTimeout = Value; }
  int GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int Value) override;
  int GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int Value) override;
  bool GetConnected() override { return FSd != -1; }
  void BeforeClosing() override;
  void InternalClose() override;
  bool WaitForData(int Timeout) override;

  virtual void Init();
  virtual void CloseSocket();
  virtual int GetSocket() { return FSd; }

  void SetBindAddress(const String& Value);
  void SetHost(const String& Value);
  void SetPort(int Value);
  void SetIPVersion(TIPVersion Value);
  void SetSendBuffer(int Value);
  void SetReceiveBuffer(int Value);

  const String& BindAddress() const { return FBindAddress; }
  const String& Host() const { return FHostName; }
  int Port() const { return FPort; }
  TIPVersion IPVersion() const { return FIPVersion; }
  int SendBuffer() const { return FSendBuffer; }
  int ReceiveBuffer() const { return FReceiveBuffer; }

 protected:
  // Records Msg as the last error (code 0) and raises it.
  [[noreturn]] void RaiseActiveConnection(StringView Msg);
  // setsockopt that raises EOSError on failure.
  void ApplySocketOption(int Level, int Name, const void* Value, unsigned Size);

  String FBindAddress;
  String FHostName;
  int FPort = 0;
  int FConnectionTimeout = 0;
  int FSendTimeout = 0;
  int FReceiveTimeout = DefaultReceiveTimeout;
  int FSendBuffer = DefaultSocketBufferSize;
  int FReceiveBuffer = DefaultSocketBufferSize;
  TIPVersion FIPVersion = ivIPv4;
  std::atomic<int> FSd{-1};
};

}  // namespace vl
