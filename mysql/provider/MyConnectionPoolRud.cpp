// Unit MyConnectionPoolRud: MySQL pool keys, the configuration of a new
// pooled connection, and the MySQL pool manager.
#include "mysql/provider/MyConnectionPoolRud.h"

#include "mysql/protocol/MySqlApiRud.h"
#include "platform/Format.h"

namespace vl {

std::int32_t PoolManagerIndex = -1;

namespace {

// Appended after the base string, one setting per carriage-return-ended entry; Port 3306 with
// Database shop gives Port=3306\rDatabase=shop\r.
constexpr char16_t kMyConnectParams[] = u"Port=%d\rDatabase=%s\r";

// Two SSL settings match only when all eight fields are equal.
bool SameSSL(const TCRSSLSettings& a, const TCRSSLSettings& b) {
  return a.Enabled == b.Enabled && a.CA == b.CA && a.Cert == b.Cert && a.Key == b.Key && a.Cipher == b.Cipher &&
         a.IgnoreServerCertificateValidity == b.IgnoreServerCertificateValidity &&
         a.IgnoreServerCertificateConstraints == b.IgnoreServerCertificateConstraints &&
         a.TrustServerCertificate == b.TrustServerCertificate;
}

}  // namespace

std::unique_ptr<TCRConnectionParameters> NewMyConnectionParameters() {
  return std::make_unique<TMyConnectionParameters>();
}

String TMyConnectionParameters::ConnectParamsToString() const {
  // The base part comes first, and the MySQL port and database follow it.
  return TCRConnectionParameters::ConnectParamsToString() + Format(kMyConnectParams, {Port, Database});
}

bool TMyConnectionParameters::Equals(const TCRConnectionParameters& other) const {
  // Parameters of any other class are never equal; past that check, the base fields and then each
  // MySQL field, SSL included, must match.
  const auto* o = dynamic_cast<const TMyConnectionParameters*>(&other);
  return o != nullptr && TCRConnectionParameters::Equals(other) && Database == o->Database && Port == o->Port &&
         ConnectionTimeout == o->ConnectionTimeout && Compress == o->Compress && UseUnicode == o->UseUnicode &&
         Charset == o->Charset && Protocol == o->Protocol && Embedded == o->Embedded &&
         Interactive == o->Interactive && IsolationLevel == o->IsolationLevel && Direct == o->Direct &&
         IPVersion == o->IPVersion && SocketFile == o->SocketFile && FEmbParams == o->FEmbParams &&
         SameSSL(SSL, o->SSL);
}

bool TMyConnectionParameters::SetProp(TPropId prop, const Variant& value) {
  switch (prop) {
    case prConnectionTimeout: ConnectionTimeout = value.AsInteger(); return true;
    case prIsolationLevel: IsolationLevel = TCRIsolationLevel(value.AsInteger()); return true;
    case prDatabase: Database = value.AsString(); return true;
    case prPort: Port = value.AsInteger(); return true;
    case prIPVersion: IPVersion = TIPVersion(value.AsInteger()); return true;
    case prUseUnicode: UseUnicode = value.AsBoolean(); return true;
    case prCompress: Compress = value.AsBoolean(); return true;
    case prCharset: Charset = value.AsString(); return true;
    case prProtocol: Protocol = TMyProtocol(value.AsInteger()); return true;
    // Trimmed, so keys whose embedded parameters differ only by surrounding whitespace compare
    // equal.
    case prEmbParams: FEmbParams = Trim(value.AsString()); return true;
    case prSocketFile: SocketFile = value.AsString(); return true;
    case prEmbedded: Embedded = value.AsBoolean(); return true;
    case prDirect: Direct = value.AsBoolean(); return true;
    case prInteractive: Interactive = value.AsBoolean(); return true;
    // Anything else is tried as a transport setting first, then by the base class; false from both
    // means the property is not handled here.
    default:
      // prUseHttp and prUseSSL stay out of the key: its protocol decides them.
      return SetTransportSetting(FHttpOptions, SSL, prop, value) || TCRConnectionParameters::SetProp(prop, value);
  }
}

// Copies every key setting into a new connection before the base class finishes its setup.
void TMyLocalConnectionPool::InitConnectorParams(TCRConnection& connection) {
  const auto& p = static_cast<const TMyConnectionParameters&>(ConnectionParameters());
  connection.SetProp(prDatabase, p.Database);
  connection.SetProp(prConnectionTimeout, p.ConnectionTimeout);
  connection.SetProp(prPort, p.Port);
  connection.SetProp(prEmbedded, p.Embedded);
  connection.SetProp(prDirect, p.Direct);
  connection.SetProp(prIPVersion, std::int32_t(p.IPVersion));
  connection.SetProp(prCompress, p.Compress);
  connection.SetProp(prUseUnicode, p.UseUnicode);
  connection.SetProp(prCharset, p.Charset);
  connection.SetProp(prProtocol, std::int32_t(p.Protocol));
  connection.SetProp(prInteractive, p.Interactive);
  connection.SetProp(prIsolationLevel, std::int32_t(p.IsolationLevel));
  // Each transport property is read from the stored HTTP options and SSL settings and passed on,
  // so the connection gets the same relay and TLS setup as the key.
  for (TPropId prop : kTransportSettingProps) {
    Variant value;
    GetTransportSetting(p.FHttpOptions, p.SSL, prop, value);
    connection.SetProp(prop, value);
  }
  connection.SetProp(prEmbParams, p.FEmbParams);
  connection.SetProp(prSocketFile, p.SocketFile);
  TCRLocalConnectionPool::InitConnectorParams(connection);
}

// A connection must not carry someone's open transaction or session state
// into the pool: the server's status tells also of a transaction begun by SQL
// text; the reset drops the rest.
void TMyLocalConnectionPool::InternalPutConnection(TCRConnection* connection) {
  // The cast relies on this pool making only TMySQLConnection objects, as GetConnectorClass does.
  auto* my = static_cast<TMySQLConnection*>(connection);
  TCRTransaction* transaction = my->GetInternalTransaction();
  // A transaction counts as open when the internal transaction object is active or the server
  // reports one in progress; the status call is made only while the client handle exists.
  const bool open = my->MySQL() != nullptr &&
                    (transaction->FActive || (my->MySQLAPI()._mysql_server_status(my->MySQL()) & SERVER_STATUS_IN_TRANS));
  if (open) {
    try {
      // A transaction the object knows about is rolled back through it; one opened by SQL text has
      // only a plain rollback command to undo it.
      if (transaction->FActive) transaction->Rollback();
      else my->ExecCommand(SRollback);
    } catch (const std::exception&) {
      my->FIsValid = false;  // destroyed below instead of pooled
    }
  }
  // Only a connection that is still valid and still holds a handle is reset; one marked invalid
  // above skips this step.
  if (my->FIsValid && my->MySQL() != nullptr) {
    try {
      // The key's database and character set, whatever the borrower chose.
      const auto& key = static_cast<const TMyConnectionParameters&>(ConnectionParameters());
      my->SetProp(prDatabase, key.Database);
      my->SetProp(prUseUnicode, key.UseUnicode);
      my->SetProp(prCharset, key.Charset);
      // The session reset runs after the key's settings are restored; any failure in this block
      // marks the connection invalid as well.
      my->ResetSession();
    } catch (const std::exception&) {
      my->FIsValid = false;
    }
  }
  // Called in every case, after the cleanup above.
  TCRLocalConnectionPool::InternalPutConnection(connection);
}

// Find receives the unit index and a factory that builds a TMyConnectionPoolManager with the given
// monitor.
TCRConnectionPoolManager& TMyConnectionPoolManager::Instance(TPoolMessageProc monitor) {
  return Find(
      PoolManagerIndex, [](TPoolMessageProc m) -> TCRConnectionPoolManager* { return new TMyConnectionPoolManager(m); },
      monitor);
}

std::unique_ptr<TCRConnectionPool> TMyConnectionPoolManager::CreateConnectionPool(
    const TCRConnectionParameters& parameters) {
  // Every pool this manager creates is a TMyLocalConnectionPool, so its connections are made and
  // cleaned up as above.
  return std::make_unique<TMyLocalConnectionPool>(this, parameters);
}

}  // namespace vl
