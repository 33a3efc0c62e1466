// Unit MyConnectionPoolRud: the MySQL part of the connection pool: the
// parameter set that names a MySQL pool, the pool that makes
// TMySQLConnection objects and configures them, and the MySQL pool manager.
#pragma once

#include "mysql/provider/MyClassesRud.h"
#include "pool/CRConnectionPool.h"

namespace vl {

// The key of a MySQL pool. SSL settings always count in the key, since
// they can apply through the protocol, the HTTP tunnel or an I/O handler.
class TMyConnectionParameters : public TCRConnectionParameters {
 public:
  std::unique_ptr<TCRConnectionParameters> Clone() const override {
    return std::make_unique<TMyConnectionParameters>(*this);
  }
  String ConnectParamsToString() const override;
  // User name and database are compared exactly (the server treats both
  // as case-sensitive), the server name in any letter case. Every setting
  // that picks the server (name, port, socket file, protocol, HTTP relay,
  // embedded parameters, TLS) is part of the key.
  bool Equals(const TCRConnectionParameters& other) const override;
  bool SetProp(TPropId prop, const Variant& value) override;

  String FEmbParams;  // trimmed, one parameter a line
  String SocketFile;  // the server's socket file; empty for the client's default
  String Database;
  std::int32_t Port = 3306;
  std::int32_t ConnectionTimeout = 15;
  bool Compress = false;
  bool UseUnicode = false;
  String Charset;
  TMyProtocol Protocol = mpDefault;
  bool Embedded = false;
  bool Direct = true;
  TIPVersion IPVersion = ivIPv4;
  bool Interactive = false;
  TCRIsolationLevel IsolationLevel = ilReadCommitted;
  TCRSSLSettings SSL;
};

std::unique_ptr<TCRConnectionParameters> NewMyConnectionParameters();

// Makes TMySQLConnection objects; a connection handed back inside a
// transaction is rolled back before it is pooled (destroyed when that fails).
class TMyLocalConnectionPool : public TCRLocalConnectionPool {
 public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;

 protected:
  TCRConnection* GetConnectorClass() override { return new TMySQLConnection(); }
  void InitConnectorParams(TCRConnection& connection) override;
  void InternalPutConnection(TCRConnection* connection) override;
};

// Unit variable: the MySQL manager's index in the process-wide list, -1
// until the manager exists.
extern std::int32_t PoolManagerIndex;

class TMyConnectionPoolManager : public TCRConnectionPoolManager {
 public:
  using TCRConnectionPoolManager::TCRConnectionPoolManager;
  // The MySQL manager, created on first demand (a TCRConnectionPoolManagerClass).
  static TCRConnectionPoolManager& Instance(TPoolMessageProc monitor);

 protected:
  std::unique_ptr<TCRConnectionPool> CreateConnectionPool(const TCRConnectionParameters& parameters) override;
};

}  // namespace vl
