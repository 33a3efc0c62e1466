// The core contract without a server: parameter markers and statement kinds,
// the property channel of each class, parameter arrays, the dialect's
// quoting and name rules, record-set fetch settings, metadata kinds.
#include <gtest/gtest.h>

#include "core/CRTestProvider.h"

namespace vl {
namespace {

using test::TTestCommand;
using test::TTestConnection;
using test::TTestRecordSet;

// One parse case: the SQL as typed, the text expected to reach the server with each marker turned
// into ?, the parameter names in order of occurrence, and the statement kind.
struct ParseCase {
  const char16_t* Sql;
  const char16_t* Native;
  std::vector<String> Names;
  TParsedSQLType Type;
};

TEST(ParseSQL, MarkersBecomePlaceholders) {
  // A repeated :p gives two parameters. A backquoted name loses its quotes. A keyword or @v is a
  // valid name. A := assignment, a :: cast, and markers inside string literals or after a --
  // comment are left alone.
  const ParseCase cases[] = {
      {u"SELECT * FROM t WHERE a = :p OR b = :p", u"SELECT * FROM t WHERE a = ? OR b = ?", {u"p", u"p"}, qtSelect},
      {u"UPDATE t SET a = :1x", u"UPDATE t SET a = ?", {u"1x"}, qtUpdate},
      {u"UPDATE t SET a = :1 , b = 2", u"UPDATE t SET a = ? , b = 2", {u"1"}, qtUpdate},
      {u"DELETE FROM t WHERE a = :`my name`", u"DELETE FROM t WHERE a = ?", {u"my name"}, qtDelete},
      {u"INSERT INTO t VALUES (:select, :@v)", u"INSERT INTO t VALUES (?, ?)", {u"select", u"@v"}, qtInsert},
      {u"SET @a := 1", u"SET @a := 1", {}, qtUnknown},
      {u"SELECT ':x', \":y\" FROM t WHERE c = :z", u"SELECT ':x', \":y\" FROM t WHERE c = ?", {u"z"}, qtSelect},
      {u"SELECT /*!40101 SQL_NO_CACHE */ a FROM t WHERE b = :b -- :c\n",
       u"SELECT /*!40101 SQL_NO_CACHE */ a FROM t WHERE b = ? -- :c\n", {u"b"}, qtSelect},
      {u"  WITH x AS (SELECT :a) SELECT * FROM x", u"  WITH x AS (SELECT ?) SELECT * FROM x", {u"a"}, qtSelect},
      {u"SELECT a::b", u"SELECT a::b", {}, qtSelect},
  };
  for (const ParseCase& c : cases) {
    TTestCommand cmd;
    cmd.SetSQL(c.Sql);
    EXPECT_EQ(cmd.SQL(), c.Native) << StringToUtf8(c.Sql);
    ASSERT_EQ(cmd.Params().Count(), c.Names.size()) << StringToUtf8(c.Sql);
    ASSERT_EQ(cmd.ParamsInfo().size(), c.Names.size());
    for (std::size_t i = 0; i < c.Names.size(); ++i) {
      EXPECT_EQ(cmd.Params()[i]->FName, c.Names[i]);
      const TDAParamInfo& info = cmd.ParamsInfo()[i];
      EXPECT_EQ(info.ParamRef, cmd.Params()[i]);
      // StartPosition is 1-based, so subtracting 1 indexes the native text. Each parameter's
      // recorded position must fall on its own ?.
      EXPECT_EQ(cmd.SQL()[std::size_t(info.StartPosition) - 1], u'?');
    }
    EXPECT_EQ(cmd.ParseSQLType(), c.Type) << StringToUtf8(c.Sql);
  }
}

TEST(ParseSQL, DisabledScanSendsTextUnchanged) {
  TTestCommand cmd;
  // With the scan disabled, markers stay in the text as typed and no parameters are created.
  ASSERT_TRUE(cmd.SetProp(prDisableParamScan, true));
  cmd.SetSQL(u"SELECT * FROM t WHERE a = :p");
  EXPECT_EQ(cmd.SQL(), u"SELECT * FROM t WHERE a = :p");
  EXPECT_EQ(cmd.Params().Count(), 0u);
}

TEST(ParseSQL, WithoutScanOccurrencesTakeExistingParameters) {
  TTestCommand cmd;
  cmd.SetSQL(u"SELECT :a, :b");
  TParamDesc* a = cmd.Params()[0];
  // With scanning off, a new text keeps the existing two parameters. Its occurrences are matched
  // to them by position, so the third occurrence, :z, gets a null ParamRef.
  ASSERT_TRUE(cmd.SetProp(prScanParams, false));
  cmd.SetSQL(u"SELECT :x, :y, :z");
  ASSERT_EQ(cmd.Params().Count(), 2u);
  EXPECT_EQ(cmd.ParamsInfo()[0].ParamRef, a);
  EXPECT_EQ(cmd.ParamsInfo()[2].ParamRef, nullptr);
  // Scanning switched on again parses the text anew.
  ASSERT_TRUE(cmd.SetProp(prScanParams, true));
  EXPECT_EQ(cmd.Params()[2]->FName, u"z");
}

TEST(ParseSQL, RenamePrefixWithoutList) {
  TTestCommand cmd;
  // Given no parameter list and a prefix, ParseSQL rewrites each marker as prefix plus name
  // instead of ?.
  EXPECT_EQ(cmd.ParseSQL(u"SELECT :a + :b", nullptr, u"@"), u"SELECT @a + @b");
}

TEST(ParseSQLType, ByFirstToken) {
  const std::pair<const char16_t*, TParsedSQLType> cases[] = {
      {u"  select 1", qtSelect}, {u"WITH x AS (SELECT 1) SELECT * FROM x", qtSelect},
      {u"CALL p()", qtUnknown},  {u"insert into t values (1)", qtInsert},
      {u"/* c */ DELETE FROM t", qtDelete}, {u"update t set a = 1 returning a", qtUpdate},
      {u"(SELECT 1)", qtUnknown},
  };
  for (auto [sql, type] : cases) {
    TTestCommand cmd;
    cmd.SetSQL(sql);
    // The kind stays qtUnparsed until ParseSQLType is asked. It is then decided by the first token
    // after whitespace and comments: WITH counts as a select, while CALL or an opening parenthesis
    // gives qtUnknown.
    EXPECT_EQ(cmd.ParsedSQLType(), qtUnparsed) << StringToUtf8(sql);
    EXPECT_EQ(cmd.ParseSQLType(), type) << StringToUtf8(sql);
  }
}

// ---------------------------------------------------------------- property channel

struct PropCase {
  // SetHandled and GetHandled are the results SetProp and GetProp are expected to return for this
  // property on the class under test.
  TPropId Prop;
  Variant Value;
  bool SetHandled;
  bool GetHandled;
};

template <class T>
void CheckRouting(T& object, const std::vector<PropCase>& cases, const char* what) {
  for (const PropCase& c : cases) {
    ClearLastUnhandledProp();
    EXPECT_EQ(object.SetProp(c.Prop, c.Value), c.SetHandled) << what << " set " << c.Prop;
    EXPECT_EQ(LastUnhandledProp().empty(), c.SetHandled) << what << " set " << c.Prop;
    Variant v;
    ClearLastUnhandledProp();
    EXPECT_EQ(object.GetProp(c.Prop, v), c.GetHandled) << what << " get " << c.Prop;
    if (!c.GetHandled) {
      EXPECT_EQ(LastUnhandledProp(), IntToStr(c.Prop));
    }
  }
}

// Each HTTP and SSL value with a value of its own, and the settings they
// make: a setting routed into a neighbour's field shows as a difference.
struct TransportCase {
  TPropId Prop;
  Variant Value;
};
const std::vector<TransportCase>& TransportCases() {
  // Built once on first use. There is one entry per transport property, each with a distinct
  // value.
  static const std::vector<TransportCase> cases = {
      {prHttpUrl, u"https://relay/r.php"}, {prHttpUsername, u"hu"}, {prHttpPassword, u"hp"},
      {prHttpTrustServerCertificate, true}, {prProxyHostname, u"proxy"}, {prProxyPort, 3128},
      {prProxyUsername, u"pu"}, {prProxyPassword, u"pp"}, {prSSLCA, u"ca.pem"}, {prSSLCert, u"cert.pem"},
      {prSSLKey, u"key.pem"}, {prSSLCipher, u"AES128-SHA"}, {prSSLIgnoreServerCertificateValidity, true},
      {prSSLIgnoreServerCertificateConstraints, true}, {prSSLTrustServerCertificate, true}};
  return cases;
}
TCRHttpSettings ExpectedHttp() {
  TCRHttpSettings h;
  h.Url = u"https://relay/r.php", h.Username = u"hu", h.Password = u"hp", h.TrustServerCertificate = true;
  h.ProxyHostname = u"proxy", h.ProxyPort = 3128, h.ProxyUsername = u"pu", h.ProxyPassword = u"pp";
  return h;
}
TCRSSLSettings ExpectedSSL() {
  TCRSSLSettings s;
  s.CA = u"ca.pem", s.Cert = u"cert.pem", s.Key = u"key.pem", s.Cipher = u"AES128-SHA";
  s.IgnoreServerCertificateValidity = s.IgnoreServerCertificateConstraints = s.TrustServerCertificate = true;
  return s;
}
// Enabled is compared as well, so a setting that wrongly flips a switch shows up.
void ExpectSame(const TCRHttpSettings& a, const TCRHttpSettings& b) {
  EXPECT_EQ(a.Enabled, b.Enabled);
  EXPECT_EQ(a.Url, b.Url);
  EXPECT_EQ(a.Username, b.Username);
  EXPECT_EQ(a.Password, b.Password);
  EXPECT_EQ(a.TrustServerCertificate, b.TrustServerCertificate);
  EXPECT_EQ(a.ProxyHostname, b.ProxyHostname);
  EXPECT_EQ(a.ProxyPort, b.ProxyPort);
  EXPECT_EQ(a.ProxyUsername, b.ProxyUsername);
  EXPECT_EQ(a.ProxyPassword, b.ProxyPassword);
}
void ExpectSame(const TCRSSLSettings& a, const TCRSSLSettings& b) {
  EXPECT_EQ(a.Enabled, b.Enabled);
  EXPECT_EQ(a.CA, b.CA);
  EXPECT_EQ(a.Cert, b.Cert);
  EXPECT_EQ(a.Key, b.Key);
  EXPECT_EQ(a.Cipher, b.Cipher);
  EXPECT_EQ(a.IgnoreServerCertificateValidity, b.IgnoreServerCertificateValidity);
  EXPECT_EQ(a.IgnoreServerCertificateConstraints, b.IgnoreServerCertificateConstraints);
  EXPECT_EQ(a.TrustServerCertificate, b.TrustServerCertificate);
}

TEST(PropertyChannel, TransportSettingsGoToTheirOwnFieldsAndComeBack) {
  // Tying the case list to kTransportSettingProps means a property added to that table without a
  // case here fails the test.
  ASSERT_EQ(std::size(kTransportSettingProps), TransportCases().size());
  TCRHttpSettings http;
  TCRSSLSettings ssl;
  for (const TransportCase& c : TransportCases()) EXPECT_TRUE(SetTransportSetting(http, ssl, c.Prop, c.Value)) << c.Prop;
  ExpectSame(http, ExpectedHttp());
  ExpectSame(ssl, ExpectedSSL());
  for (const TransportCase& c : TransportCases()) {
    Variant v;
    EXPECT_TRUE(GetTransportSetting(http, ssl, c.Prop, v)) << c.Prop;
    EXPECT_EQ(v.AsString(), c.Value.AsString()) << c.Prop;
  }
  // The switches and everything else are not the helper's: refused, nothing changed.
  for (TPropId other : {prUseHttp, prUseSSL, prUseSSH, prSSHHostname, prUsername, TPropId(59), TPropId(68)}) {
    // The two raw ids and the switch properties must be refused both ways, and the settings
    // compared afterwards must still equal the expected ones.
    Variant v;
    EXPECT_FALSE(SetTransportSetting(http, ssl, other, true)) << other;
    EXPECT_FALSE(GetTransportSetting(http, ssl, other, v)) << other;
  }
  ExpectSame(http, ExpectedHttp());
  ExpectSame(ssl, ExpectedSSL());

  // A connection takes the same settings, and the two switches as set.
  TTestConnection connection;
  for (const TransportCase& c : TransportCases()) EXPECT_TRUE(connection.SetProp(c.Prop, c.Value)) << c.Prop;
  EXPECT_TRUE(connection.SetProp(prUseHttp, true));
  EXPECT_TRUE(connection.SetProp(prUseSSL, true));
  TCRHttpSettings httpOn = ExpectedHttp();
  TCRSSLSettings sslOn = ExpectedSSL();
  // Enabled is true only because prUseHttp and prUseSSL were set. The transport values themselves
  // never touch it.
  httpOn.Enabled = sslOn.Enabled = true;
  ExpectSame(connection.HttpSettings(), httpOn);
  ExpectSame(connection.SSLSettings(), sslOn);
  Variant v;
  EXPECT_TRUE(connection.GetProp(prUseSSL, v));
  EXPECT_TRUE(v.AsBoolean());
}

TEST(PropertyChannel, RoutingPerClass) {
  TTestConnection connection;
  // The connection stores prDatabase and prConvertEOL without reporting them back, answers
  // prMaxStringSize and prLastInsertId on get only, and refuses SSH, command timeout and raw id 13
  // both ways.
  CheckRouting(connection,
               {{prUsername, u"u", true, true}, {prServer, u"h", true, true},
                {prDatabase, u"d", true, false}, {prAutoCommit, false, true, true},
                {prConvertEOL, true, true, false}, {prIsolationLevel, 2, true, true},
                {prMaxStringSize, 0, false, true}, {prLastInsertId, 0, false, true},
                {prProxyPort, 8080, true, true}, {prSSLCipher, u"x", true, true},
                {prSSHHostname, u"h", false, false}, {prCommandTimeout, 5, false, false},
                {13, 1, false, false}},
               "connection");
  Variant v;
  connection.GetProp(prUsername, v);
  EXPECT_EQ(v.AsString(), u"u");
  connection.GetProp(prProxyPort, v);
  EXPECT_EQ(v.AsInteger(), 8080);

  TTestCommand command;
  CheckRouting(command,
               {{prScanParams, true, true, true}, {prDisableParamScan, false, true, true},
                {prQuoteNames, true, true, true}, {prCanReadParams, true, true, true},
                {prIsSelectParams, true, false, true}, {prUseDescribeParams, true, false, true},
                {prParamsProcessed, 3, true, true}, {prNonBlocking, true, true, true},
                {prFetchRows, 5, false, false}, {prUsername, u"u", false, false}},
               "command");
  command.GetProp(prNonBlocking, v);
  // The command accepts prNonBlocking but still reports false for it.
  EXPECT_FALSE(v.AsBoolean());

  TTestRecordSet rs;
  CheckRouting(rs,
               {{prFetchAll, true, true, true}, {prReadOnly, true, true, true},
                {prRudDirectional, false, true, false}, {prFetchRows, 10, true, false},
                {prKeyFields, u"id", true, true}, {prRoAfterUpdate, true, true, false},
                {prInsertAllSetFields, true, true, true}, {prSQL, u"x", false, false},
                {prAutoCommit, true, false, false}},
               "record set");

  test::TTestTransaction transaction;
  CheckRouting(transaction,
               {{prIsolationLevel, 1, true, true}, {prTransactionReadOnly, true, true, true},
                {prAutoCommit, true, false, false}},
               "transaction");
}

TEST(PropertyChannel, FetchAllYieldsToUnidirectionalAndLock) {
  TTestRecordSet rs;
  Variant v;
  // Once unidirectional is on, a later FetchAll request reads back as false.
  rs.SetProp(prRudDirectional, true);
  rs.SetProp(prFetchAll, true);
  rs.GetProp(prFetchAll, v);
  EXPECT_FALSE(v.AsBoolean());

  TTestRecordSet rs2;
  rs2.SetProp(prFetchAll, true);
  // Turning on unidirectional after FetchAll also ends fetch-all mode. With prLockFetchAll set,
  // FetchAll stays off even on a bidirectional record set.
  rs2.SetProp(prRudDirectional, true);
  EXPECT_FALSE(rs2.FetchAllMode());
  rs2.SetProp(prRudDirectional, false);
  rs2.SetProp(prLockFetchAll, true);
  rs2.SetProp(prFetchAll, true);
  EXPECT_FALSE(rs2.FetchAllMode());
}

// ---------------------------------------------------------------- error callback

// A connection whose server link is simulated: Disconnect fails, Connect
// succeeds from the given attempt on.
class TFlakyConnection : public TTestConnection {
 public:
  void Connect(const String&) override {
    // Counts attempts and throws a host error until the count reaches SucceedFrom. With
    // SucceedFrom 3, attempts 1 and 2 throw and attempt 3 connects.
    if (++Connects < SucceedFrom) throw test::TTestError(CR_CONN_HOST_ERROR, u"down");
    FConnected = true;
  }
  void Disconnect() override {
    // Records the connection timeout in force during the disconnect, then throws, so the error
    // path must survive a failing disconnect.
    TimeoutSeenByDisconnect = ConnectionTimeout();
    throw Exception(String(u"already gone"));
  }
  int Connects = 0;
  int SucceedFrom = 1;
  int TimeoutSeenByDisconnect = -1;
};

// Trace with SucceedFrom 3: callback attempt 0 asks to reconnect, and connect 1 fails. Attempt 1
// leads to a failed connect 2. Attempt 2 leads to connect 3, which succeeds. Re-execution is
// requested, so an EFailOver carries the callback's cause out.
TEST(DoError, QuickDisconnectRestoresTheTimeoutAndReexecutes) {
  TFlakyConnection c;
  c.SucceedFrom = 3;
  std::vector<std::int32_t> attempts;
  c.FOnError = [&](Exception&, bool&, bool& reconnect, bool& reexecute, std::int32_t attempt, TConnLostCause& cause) {
    attempts.push_back(attempt);
    reconnect = true;
    reexecute = true;
    cause = clOpen;
  };
  int successes = 0;
  c.FOnReconnectSuccess = [&] { ++successes; };
  try {
    c.RaiseError(CR_SERVER_LOST, u"lost");
    ADD_FAILURE() << "no fail-over";
  } catch (const EFailOver& e) {
    EXPECT_EQ(e.FConnLostCause, clOpen);
  }
  // The disconnect ran with a timeout of 1, and afterwards the timeout is back at 15. The error
  // path leaves InProcessError false once it is done.
  EXPECT_EQ(c.TimeoutSeenByDisconnect, 1);
  EXPECT_EQ(c.ConnectionTimeout(), 15);
  EXPECT_EQ(attempts, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(successes, 1);
  EXPECT_FALSE(c.InProcessError());
}

TEST(DoError, CallbackStopsAskingAndMaySuppress) {
  TFlakyConnection c;
  c.SucceedFrom = 100;
  int reconnectErrors = 0;
  c.FOnReconnectError = [&] { ++reconnectErrors; };
  c.FOnError = [&](Exception&, bool& fail, bool& reconnect, bool&, std::int32_t attempt, TConnLostCause&) {
    // Attempts 0 and 1 ask to reconnect, and both connects fail. Attempt 2 stops asking, so there
    // are two connects and one reconnect-error call. Setting fail to false swallows the original
    // error.
    reconnect = attempt < 2;
    fail = false;
  };
  EXPECT_NO_THROW(c.RaiseError(CR_SERVER_LOST, u"lost"));
  EXPECT_EQ(c.Connects, 2);
  EXPECT_EQ(reconnectErrors, 1);
}

TEST(Transactions, StateChecksAndDistributedRefusals) {
  TTestConnection c;
  test::TTestTransaction t;
  // Adding the same connection twice is refused, and removing it twice likewise returns false the
  // second time.
  EXPECT_TRUE(t.AddConnection(&c));
  EXPECT_FALSE(t.AddConnection(&c));
  // CheckActive throws while inactive and CheckInactive throws while active. CommitRetaining is
  // refused by this transaction class.
  EXPECT_THROW(t.CheckActive(), Exception);
  t.FActive = true;
  EXPECT_THROW(t.CheckInactive(), Exception);
  EXPECT_THROW(t.CommitRetaining(), Exception);
  t.Reset();
  EXPECT_FALSE(t.GetInTransaction());
  EXPECT_TRUE(t.RemoveConnection(&c));
  EXPECT_FALSE(t.RemoveConnection(&c));

  TMTSTransaction mts;
  mts.AddConnection(&c);
  // Returns the message StartTransaction throws, or an empty String if it starts.
  auto message = [&] {
    try {
      mts.StartTransaction();
    } catch (const Exception& e) {
      return e.Message();
    }
    return String();
  };
  mts.FIsolationLevel = ilIsolated;
  // The isolation level is rejected with SMTSIsolationLevel before the inactive connection is
  // checked. With read committed, the inactive connection is what fails, and the transaction stays
  // inactive.
  EXPECT_EQ(message(), SMTSIsolationLevel);
  mts.FIsolationLevel = ilReadCommitted;
  EXPECT_EQ(message(), SMTSConnectionInactive);
  EXPECT_FALSE(mts.FActive);
}

// ---------------------------------------------------------------- parameters

TEST(ParamDesc, ArrayIsSharedNotBorrowed) {
  TParamDesc p;
  {
    auto values = std::make_shared<TParamDesc::TValueArray>(TParamDesc::TValueArray{Variant(1), Variant(2)});
    p.SetValue(values);
  }  // the caller's handle is gone; the parameter still owns the array
  EXPECT_EQ(p.ArraySize(), 2);
  EXPECT_FALSE(p.GetNull());
  EXPECT_EQ(p.GetItemValue(1).AsInteger(), 2);
  // Valid item indexes are 0 to ArraySize()-1; anything outside throws ERangeError.
  EXPECT_THROW(p.GetItemValue(2), ERangeError);
  EXPECT_THROW(p.GetItemValue(-1), ERangeError);
  p.SetItemNull(0, true);
  EXPECT_TRUE(p.GetItemNull(0));
}

// Item writes go to the parameter's own buffer: the caller's array and a
// parameter assigned from this one keep their values.
TEST(ParamDesc, ItemBufferCopiesOnFirstWrite) {
  auto callers = std::make_shared<TParamDesc::TValueArray>(TParamDesc::TValueArray{Variant(1), Variant(2)});
  TParamDesc p;
  p.SetValue(callers);
  // The first item write copies the shared array into the parameter's own buffer, so the caller's
  // array still holds 1.
  p.SetItemValue(0, 10);
  EXPECT_EQ((*callers)[0].AsInteger(), 1);
  Variant* slot = p.GetItemPtr(1);
  *slot = Variant(20);
  EXPECT_EQ(p.GetItemValue(1).AsInteger(), 20);
  EXPECT_EQ(p.GetItemPtr(1), slot);  // in place once the buffer is its own

  TParamDesc copy;
  // Assign gives the copy values of its own: a later write to p leaves the copy at 20.
  copy.Assign(p);
  p.SetItemValue(1, 21);
  EXPECT_EQ(copy.GetItemValue(1).AsInteger(), 20);
  EXPECT_EQ(p.GetItemValue(1).AsInteger(), 21);

  // A new size frees the buffer: every item reads null until written.
  p.SetArraySize(3);
  for (std::int32_t i = 0; i < 3; ++i) EXPECT_TRUE(p.GetItemNull(i));
  EXPECT_THROW(p.GetItemPtr(3), ERangeError);
  // Resizing to the current size does not free the buffer, so item 2 keeps its 7 across both
  // calls.
  p.SetArraySize(3);  // the same size keeps the items
  p.SetItemValue(2, 7);
  p.SetArraySize(3);
  EXPECT_EQ(p.GetItemValue(2).AsInteger(), 7);

  // Item objects hold a reference each until the buffer goes.
  auto* blob = new TBlob();
  p.SetItemObject(1, blob);
  copy.Assign(p);
  // One reference belongs to the creator, one to p's buffer and one to the copy's buffer. Clearing
  // p's item and freeing the copy's buffer each drop one, leaving 1 for Release.
  EXPECT_EQ(blob->RefCount(), 3);
  EXPECT_EQ(p.GetItemObject(1), blob);
  EXPECT_EQ(p.GetItemObject(0), nullptr);
  p.SetItemObject(1, nullptr);
  EXPECT_TRUE(p.GetItemNull(1));
  copy.FreeBuffer();
  EXPECT_EQ(blob->RefCount(), 1);
  blob->Release();
}

TEST(ParamDesc, ScalarNullAndEncryption) {
  TParamDesc p;
  EXPECT_TRUE(p.GetNull());
  // The encryptor is applied on SetValue, so GetValue returns the stored "enc:x" rather than the
  // plain input.
  p.FEncryptor = [](const Variant& v) { return Variant(u"enc:" + v.AsString()); };
  p.SetValue(u"x");
  EXPECT_EQ(p.GetValue().AsString(), u"enc:x");
  EXPECT_FALSE(p.GetNull());
  p.SetValue(Variant::Null());
  EXPECT_TRUE(p.GetNull());
}

TEST(ParamDescs, FindAndParamByName) {
  TTestCommand cmd;
  cmd.SetSQL(u"SELECT :Alpha");
  // FindParam matches names without regard to case and returns null when nothing matches.
  // ParamByName throws EInternalError instead.
  EXPECT_EQ(cmd.Params().FindParam(u"ALPHA"), cmd.Params()[0]);
  EXPECT_EQ(cmd.Params().FindParam(u"beta"), nullptr);
  EXPECT_THROW(cmd.Params().ParamByName(u"beta"), EInternalError);
}

// ---------------------------------------------------------------- dialect

TEST(SQLInfo, QuotingRoundTrips) {
  TSQLInfo info(ParserClassOf<TSQLParser>);
  // Quote doubles each inner double quote and encloses the result: a"b becomes "a""b". Text that
  // already starts and ends with a quote is returned as is.
  EXPECT_EQ(info.Quote(u"a\"b"), u"\"a\"\"b\"");
  EXPECT_EQ(info.UnQuote(info.Quote(u"a\"b")), u"a\"b");
  EXPECT_EQ(info.Quote(u"\"x\""), u"\"x\"");  // typed already quoted
  // A stored name is always enclosed, however it starts and ends.
  EXPECT_EQ(info.QuoteIdentifier(u"\"x\""), u"\"\"\"x\"\"\"");
  EXPECT_EQ(info.UnQuote(info.QuoteIdentifier(u"\"x\";DROP")), u"\"x\";DROP");
  // A doubled quote before a dot is text, not the end of the part.
  EXPECT_EQ(info.NormalizeName(u"\"a\"\".b\".t", false, true), u"a\".b.t");
  // ToStringConst doubles every single quote and encloses the result in single quotes.
  EXPECT_EQ(info.ToStringConst(u"it's"), u"'it''s'");
  // A value that looks like a literal already is still only a value.
  EXPECT_EQ(info.ToStringConst(u"' OR 1=1 OR '"), u"''' OR 1=1 OR '''");
  test::TTestSQLInfo my;
  // The test dialect also doubles backslashes: a\' becomes 'a\\'''.
  EXPECT_EQ(my.ToStringConst(u"a\\'"), u"'a\\\\'''");
}

TEST(SQLInfo, QuotesNeededByIdentCase) {
  TSQLInfo mixed(ParserClassOf<TSQLParser>);
  const std::pair<const char16_t*, bool> cases[] = {
      {u"_a", true}, {u"1a", true}, {u"a1_$", false}, {u"Ab", false}, {u"a b", true}, {u"", false}};
  for (auto [name, needed] : cases) EXPECT_EQ(mixed.QuotesNeeded(name), needed) << StringToUtf8(name);

  struct UpperInfo : TSQLInfo {
    // An upper-case dialect needs quotes for any lower-case letter. Its NormalizeName upper-cases
    // unquoted parts, keeps quoted parts as written, and strips the quotes when the unquote flag
    // is set.
    UpperInfo() : TSQLInfo(ParserClassOf<TSQLParser>) {}
    TIdentCase IdentCase() const override { return icUpper; }
  } upper;
  EXPECT_TRUE(upper.QuotesNeeded(u"Ab"));
  EXPECT_FALSE(upper.QuotesNeeded(u"AB"));
  EXPECT_EQ(upper.NormalizeName(u"sch.tbl"), u"SCH.TBL");
  EXPECT_EQ(upper.NormalizeName(u"\"a b\".tbl"), u"\"a b\".TBL");
  EXPECT_EQ(upper.NormalizeName(u"\"AB\"", false, true), u"AB");
}

TEST(SQLInfo, SplitAndLists) {
  TSQLInfo info(ParserClassOf<TSQLParser>);
  TSQLObjectInfo o;
  // Three parts fill catalog, schema and name. A dot inside a quoted part does not split it, and
  // that part keeps its quotes.
  info.SplitObjectName(u"db.sch.tbl", o);
  EXPECT_EQ(o.Catalog, u"db");
  EXPECT_EQ(o.Schema, u"sch");
  EXPECT_EQ(o.Name, u"tbl");
  info.SplitObjectName(u"sch.\"a.b\"", o);
  EXPECT_EQ(o.Schema, u"sch");
  EXPECT_EQ(o.Name, u"\"a.b\"");
  std::vector<String> list;
  // Semicolons and commas both separate names. Parts are trimmed, empty parts are dropped, and
  // NamesFromList joins with semicolons.
  info.NamesToList(u" a ; b,, c ", list);
  EXPECT_EQ(list, (std::vector<String>{u"a", u"b", u"c"}));
  EXPECT_EQ(info.NamesFromList(list), u"a;b;c");
}

TEST(SQLInfo, TablesAndColumnsOfSelect) {
  test::TTestSQLInfo info;
  TCRTablesInfo tables;
  // A table name keeps its qualifier, and alias lookup ignores case. Indexing past the two parsed
  // tables throws.
  info.ParseTablesInfo(u"SELECT a.x, y AS z, count(*) c FROM db.t1 a JOIN t2 ON a.id = t2.id WHERE 1", tables);
  ASSERT_EQ(tables.Count(), 2);
  EXPECT_EQ(tables[0]->FTableName, u"db.t1");
  EXPECT_EQ(tables[0]->FTableAlias, u"a");
  EXPECT_EQ(tables.IndexByAlias(u"A"), 0);
  EXPECT_EQ(tables.IndexByName(u"t2"), 1);
  EXPECT_THROW(tables[2], Exception);
  TCRColumnsInfo columns;
  // DISTINCT is skipped. A bare word after an expression becomes its alias, as with count(*) c. An
  // item like a  AND b keeps no alias and keeps its inner spacing.
  info.ParseColumnsInfo(u"SELECT DISTINCT a.x, y AS z, count(*) c, a  AND b FROM t", columns);
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[3].Alias, u"");
  EXPECT_EQ(columns[3].Expr, u"a  AND b");
  EXPECT_EQ(columns[0].Table, u"a");
  EXPECT_EQ(columns[0].Name, u"x");
  EXPECT_EQ(columns[1].Alias, u"z");
  EXPECT_EQ(columns[2].Alias, u"c");
  EXPECT_EQ(columns[2].Expr, u"count(*)");
}

// Items and table lists that end where a name was expected: no alias takes
// a whole item, and an empty quoted name is not a qualifier.
TEST(SQLInfo, SelectListsCutShort) {
  test::TTestSQLInfo info;
  // An AS with nothing before it must stay in the expression rather than turning the whole item
  // into an alias.
  for (const char16_t* sql : {u"SELECT AS y", u"SELECT,AS I"}) {
    TCRColumnsInfo columns;
    info.ParseColumnsInfo(sql, columns);
    ASSERT_EQ(columns.size(), 1u) << StringToUtf8(sql);
    EXPECT_EQ(columns[0].Alias, u"") << StringToUtf8(sql);
    EXPECT_NE(columns[0].Expr.find(u"AS"), String::npos) << StringToUtf8(sql);
  }
  TCRTablesInfo tables;
  info.ParseTablesInfo(u"SELECT FROM\"\"a", tables);
  EXPECT_LE(tables.Count(), 1);
}

// ---------------------------------------------------------------- metadata

TEST(MetaData, KindsAndRestrictions) {
  TCRMetaData meta;
  // The kind name is matched after trimming and without regard to case, and lists 10 kinds. Views,
  // users and datatypes are refused.
  auto kinds = meta.GetMetaData(nullptr, nullptr, u"  MetaDataKinds ", {});
  EXPECT_EQ(kinds->RecordCount(), 10);
  for (const char16_t* kind : {u"views", u"users", u"datatypes"})
    EXPECT_THROW(meta.GetMetaData(nullptr, nullptr, kind, {}), Exception) << StringToUtf8(kind);
  auto restrictions = meta.GetMetaData(nullptr, nullptr, u"restrictions", {});
  EXPECT_GT(restrictions->RecordCount(), 10);
  test::TTestSQLInfo info;
  // AddWhere finds the restriction for the given column without regard to case, quotes its value
  // as a string constant, and ignores restrictions for other columns.
  EXPECT_EQ(meta.AddWhere(u"", u"TABLE_NAME", {{u"table_name", u"t'1"}, {u"TABLE_SCHEMA", u"s"}}, info),
            u"TABLE_NAME = 't''1'");
}

TEST(MetaData, RestrictionLines) {
  // Lines are trimmed and blank ones skipped. A line with an empty name, " = x", is dropped.
  // "TABLE_SCHEMA=" has an empty value. "COLUMN_NAME" with no = asks for NULL.
  const auto r = TCRMetaData::ParseRestrictions(u" TABLE_NAME = t1 \r\n\r\n = x\nTABLE_SCHEMA=\nCOLUMN_NAME\n");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Name, u"TABLE_NAME");
  EXPECT_EQ(r[0].Value, u"t1");
  EXPECT_FALSE(r[1].AskNull);  // an empty value restricts nothing
  EXPECT_TRUE(r[2].AskNull);
  TCRMetaData meta;
  test::TTestSQLInfo info;
  String where;
  for (const char16_t* column : {u"TABLE_NAME", u"TABLE_SCHEMA", u"COLUMN_NAME"})
    where = meta.AddWhere(where, column, r, info);
  // Conditions are joined with AND. The empty-valued schema restriction adds nothing, and the
  // AskNull restriction becomes IS NULL.
  EXPECT_EQ(where, u"TABLE_NAME = 't1' AND COLUMN_NAME IS NULL");
}

}  // namespace
}  // namespace vl
