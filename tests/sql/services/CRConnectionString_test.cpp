// Connection strings: text -> the owner's settings -> generated text over the
// MySQL keys and synonyms; failures leave every setting as it was; the
// generated text reads back to the same settings; an extension builder; a
// connection made from a string alone over TCP and over the socket file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "mysql/protocol/SessionHelpers.h"
#include "mysql/provider/MyClassesRud.h"
#include "mysql/services/MyConnectionStringRud.h"

namespace vl::test {
namespace {

// An owner that keeps every setting by code.
struct Bag {
  // Settings by property code. Sets counts every setter call, so a test can see whether applying a
  // text wrote anything at all.
  std::map<std::int32_t, Variant> Values;
  int Sets = 0;
  // A code never set reads as an empty Variant.
  TConnectionStringBuilder::TGetProp Get() {
    return [this](std::int32_t code) {
      const auto it = Values.find(code);
      return it == Values.end() ? Variant() : it->second;
    };
  }
  TConnectionStringBuilder::TSetProp Set() {
    return [this](std::int32_t code, const Variant& value) {
      ++Sets;
      Values[code] = value;
    };
  }
};

using Settings = std::map<std::int32_t, Variant>;

// The settings that differ from a freshly reset owner.
Settings Changed(const Bag& bag) {
  // "Port=1" first, so that the empty text differs from the builder's current text and is really
  // applied. Applying it writes the default of every key into fresh.
  Bag fresh;
  TMyConnectionStringBuilder reset(fresh.Get(), fresh.Set());
  reset.SetConnectionString(u"Port=1");
  reset.SetConnectionString(String());
  Settings out;
  // A code counts as changed when fresh lacks it or holds a different value.
  for (const auto& [code, value] : bag.Values) {
    const auto it = fresh.Values.find(code);
    if (it == fresh.Values.end() || !(it->second == value)) out[code] = value;
  }
  return out;
}

// One round trip: the input text, the settings it must change, and the text the builder generates
// back.
struct Case {
  String Text;
  Settings Expected;
  String Generated;
};

TEST(ConnectionString, TextToSettingsToText) {
  const Case cases[] = {
      {u"Server=localhost;Port=3306;User=root",
       {{prServer, u"localhost"}, {prPort, std::int32_t(3306)}, {prUsername, u"root"}},
       u"User ID=root;Data Source=localhost;Port=3306"},
      {u"  data source = db1  ", {{prServer, u"db1"}}, u"Data Source=db1"},
      {u"Server=a;Host=b", {{prServer, u"b"}}, u"Data Source=b"},
      {u";;Server=a;;", {{prServer, u"a"}}, u"Data Source=a"},
      {u"Protocol=mpTCP;IPVersion=IVIPV6", {{prProtocol, std::int32_t(mpTCP)}, {prIPVersion, std::int32_t(ivIPv6)}},
       u"Protocol=mpTCP;IP Version=ivIPv6"},
      {u"Persist Security Info=True;UID=x", {{prUsername, u"x"}}, u"User ID=x"},
      {u"UserName=u;PWD=p;ConnectTimeout=30;UseUnicode=1;Charset=latin1;Compress=true;Embedded=false",
       {{prUsername, u"u"},
        {prPassword, u"p"},
        {prConnectionTimeout, std::int32_t(30)},
        {prUseUnicode, true},
        {prCharset, u"latin1"},
        {prCompress, true}},
       u"User ID=u;Password=p;Connection Timeout=30;Use Unicode=True;Character Set=latin1;Compress=True"},
      {u"SSL Chipher List=AES;SSL CACert=ca.pem;SSL Cert=c;SSL Key=k;Trust Server Certificate=True;"
       u"SSLIgnoreServerCertificateValidity=True;Ignore Server Certificate Constraints=True",
       {{prSSLCipher, u"AES"},
        {prSSLCA, u"ca.pem"},
        {prSSLCert, u"c"},
        {prSSLKey, u"k"},
        {prSSLTrustServerCertificate, true},
        {prSSLIgnoreServerCertificateValidity, true},
        {prSSLIgnoreServerCertificateConstraints, true}},
       u"SSL CA Cert=ca.pem;SSL Cert=c;SSL Key=k;SSL Cipher List=AES;Ignore Server Certificate Validity=True;"
       u"Ignore Server Certificate Constraints=True;Trust Server Certificate=True"},
      {u"Http Url=http://h/t.php;Http Username=hu;Http Password=hp;Proxy Hostname=px;Proxy Port=8080;"
       u"Proxy Username=pu;Proxy Password=pp;Interactive=True",
       {{prHttpUrl, u"http://h/t.php"},
        {prHttpUsername, u"hu"},
        {prHttpPassword, u"hp"},
        {prProxyHostname, u"px"},
        {prProxyPort, std::int32_t(8080)},
        {prProxyUsername, u"pu"},
        {prProxyPassword, u"pp"},
        {prInteractive, true}},
       u"Interactive=True;Http Url=http://h/t.php;Http User Name=hu;Http Password=hp;Proxy Host Name=px;"
       u"Proxy Port=8080;Proxy User Name=pu;Proxy Password=pp"},
      // Values are cut at ";" only: no comments, no single quotes.
      {u"Password=ab--cd", {{prPassword, u"ab--cd"}}, u"Password=ab--cd"},
      {u"Password=it's;Database=d#1", {{prPassword, u"it's"}, {prDatabase, u"d#1"}}, u"Password=it's;Database=d#1"},
      {u"Password=/*x;User=u", {{prPassword, u"/*x"}, {prUsername, u"u"}}, u"User ID=u;Password=/*x"},
      // Double quotes: ";", blanks at the ends and a leading quote survive the round trip.
      {u"Password=\"a;b\"", {{prPassword, u"a;b"}}, u"Password=\"a;b\""},
      {u"Password=\" pad \"", {{prPassword, u" pad "}}, u"Password=\" pad \""},
      {u"Password=\"say \"\"hi\"\"\"", {{prPassword, u"say \"hi\""}}, u"Password=say \"hi\""},
      {u"Password=\"\"\";x\"", {{prPassword, u"\";x"}}, u"Password=\"\"\";x\""},
      {u"Password=a\"b", {{prPassword, u"a\"b"}}, u"Password=a\"b"},
      // The shared keys come behind the MySQL ones.
      {u"Max Pool Size=50;Pooling=true;LoginPrompt=False;Server=s;Connection LifeTime=5;MinPoolSize=2;"
       u"ValidateConnection=1",
       {{prServer, u"s"},
        {cpLoginPrompt, false},
        {cpPooling, true},
        {cpConnectionLifetime, std::int32_t(5)},
        {cpMaxPoolSize, std::int32_t(50)},
        {cpMinPoolSize, std::int32_t(2)},
        {cpValidateConnection, true}},
       u"Data Source=s;Login Prompt=False;Pooling=True;Connection LifeTime=5;Max Pool Size=50;Min Pool Size=2;"
       u"Validate Connection=True"},
      // A key without "=" gets an empty value.
      {u"Database;Server=s", {{prServer, u"s"}}, u"Data Source=s"},
  };
  for (const Case& c : cases) {
    // A fresh owner per case, so earlier cases leave no settings behind.
    Bag bag;
    TMyConnectionStringBuilder b(bag.Get(), bag.Set());
    // Later keys overwrite earlier synonyms: "Server=a;Host=b" leaves prServer at "b".
    b.SetConnectionString(c.Text);
    EXPECT_EQ(Changed(bag), c.Expected) << StringToUtf8(c.Text);
    // The generated text uses one canonical name per key, in the builder's own order. Default
    // values are left out, as with Embedded=false and Persist Security Info.
    const String generated = b.GetConnectionString();
    EXPECT_EQ(generated, c.Generated) << StringToUtf8(c.Text);
    // The generated text reads back to the same settings.
    b.SetConnectionString(String());
    // The empty text first returns every setting to its default, so reading back starts from the
    // same state as the first parse.
    b.SetConnectionString(generated);
    EXPECT_EQ(Changed(bag), c.Expected) << StringToUtf8(generated);
    EXPECT_EQ(b.GetConnectionString(), generated);
    // Setting the same text again does nothing.
    const int sets = bag.Sets;
    b.SetConnectionString(generated);
    EXPECT_EQ(bag.Sets, sets);
  }
}

TEST(ConnectionString, AFailedTextChangesNothing) {
  const std::pair<String, String> cases[] = {
      {u"Server=x;=v", u"Connection parameter name missing"},
      {u"Server=x;server=y", u"Connection parameter cannot be added twice: server"},
      {u"Server=x;Nosuch=1", u"Connection parameter name is unknown: Nosuch"},
      {u"Server=x;Port=abc", u"Invalid connection parameter value:\r\nPort=abc\r\n'abc' is not a valid integer value"},
      {u"Server=x;Port=99999999999",
       u"Invalid connection parameter value:\r\nPort=99999999999\r\n'99999999999' is not a valid integer value"},
      {u"Server=x;Protocol=SSL",
       u"Invalid connection parameter value:\r\nProtocol=SSL\r\n'SSL' is not a value of TMyProtocol"},
      {u"Server=x;Compress=maybe",
       u"Invalid connection parameter value:\r\nCompress=maybe\r\n'maybe' is not a valid boolean value"},
  };
  for (const auto& [text, message] : cases) {
    Bag bag;
    TMyConnectionStringBuilder b(bag.Get(), bag.Set());
    // A starting state with a quoted value and a non-default protocol, so the rollback has
    // something to restore.
    b.SetConnectionString(u"Host=before;Password=\"p;q\";Port=7;Protocol=mpSSL");
    // A copy of the settings taken before the failing text, to compare against after the throw.
    const Settings before = bag.Values;
    try {
      b.SetConnectionString(text);
      ADD_FAILURE() << "no error for " << StringToUtf8(text);
    } catch (const EConnectionStringError& e) {
      // The message names the fault and, for a bad value, repeats the pair and the reason on
      // separate lines.
      EXPECT_EQ(e.Message(), message);
    }
    // After the throw, every setting equals its value from before the failing text.
    EXPECT_EQ(bag.Values, before) << StringToUtf8(text);
  }
}

TEST(ConnectionString, ValuesTheOwnerCannotWrite) {
  Bag bag;
  TMyConnectionStringBuilder b(bag.Get(), bag.Set());
  const std::pair<std::int32_t, String> cases[] = {
      {prPort, u"Could not convert into ordinal value"},
      {prCompress, u"Could not convert into boolean value"},
      {prProtocol, u"Could not convert into enumeration"},
  };
  for (const auto& [code, message] : cases) {
    bag.Values.clear();
    // A double that fits none of the three target kinds, so writing the key must fail with the
    // conversion message for its type.
    bag.Values[code] = 1.5;
    try {
      b.GetConnectionString();
      ADD_FAILURE() << code;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
  // An ordinal the enumeration lacks cannot be written either; a text is written as it is.
  bag.Values = {{prProtocol, std::int32_t(42)}};
  // 42 is not an ordinal of TMyProtocol, so generation throws.
  EXPECT_THROW(b.GetConnectionString(), Exception);
  bag.Values = {{prProtocol, u"mpPipe"}, {prPort, u"12"}};
  // String values are written as they stand, without checking that they parse.
  EXPECT_EQ(b.GetConnectionString(), u"Port=12;Protocol=mpPipe");
}

// An extension builder reads and writes behind its owner; skip values are
// never written.
class TColorBuilder : public TConnectionStringBuilder {
 public:
  // The qualified call is needed because a virtual call made from the base constructor would not
  // reach this override.
  TColorBuilder(TGetProp get, TSetProp set) : TConnectionStringBuilder(std::move(get), std::move(set)) {
    TColorBuilder::InitParams();
  }

 protected:
  void InitParams() override {
    // Registers code 500 under the name "Color" with the synonym "Colour", as a string defaulting
    // to empty. The value "none" is never written out.
    AddParam(ppHigh, u"Color", {u"Colour"}, 500, varString, String()).FSkipValues = {Variant(u"none")};
  }
};

TEST(ConnectionString, ExtensionBuilder) {
  Bag bag;
  TCRConnectionStringBuilder b(bag.Get(), bag.Set());
  // The factory gets the same getter and setter, so the extension's keys land in the same owner.
  b.SetExtStringBuilderClass([](auto get, auto set) { return std::make_unique<TColorBuilder>(get, set); });
  b.SetConnectionString(u"Colour=red;Pooling=True");
  EXPECT_EQ(bag.Values[500], Variant(u"red"));
  // The shared key is written first, and the extension's key after it.
  EXPECT_EQ(b.GetConnectionString(), u"Pooling=True;Color=red");
  b.SetConnectionString(u"Colour=none");
  // "none" is a skip value, and Pooling is back at its default, so nothing is written.
  EXPECT_EQ(b.GetConnectionString(), u"");
  EXPECT_EQ(b.GetFullParamList().size(), 8u);
  // The rollback applies the previous text, which leaves a skip value out.
  EXPECT_THROW(b.SetConnectionString(u"User=x"), EConnectionStringError);
  // Because "none" was not in the restored text, Color falls back to its empty default.
  EXPECT_EQ(bag.Values[500], Variant(String()));
}

// The owner a connection component would be: the shared settings kept here,
// the rest handed to the provider's connection.
struct ConnectionOwner {
  // The provider connection that receives every code from zero up; codes below zero live in Own
  // instead.
  TMySQLConnection& Connection;
  std::map<std::int32_t, Variant> Own;
  TConnectionStringBuilder::TGetProp Get() {
    return [this](std::int32_t code) {
      // Reading an unseen negative code inserts and returns an empty Variant.
      if (code < 0) return Own[code];
      Variant value;
      // A code the connection does not know reads as an empty Variant.
      return Connection.GetProp(code, value) ? value : Variant();
    };
  }
  TConnectionStringBuilder::TSetProp Set() {
    return [this](std::int32_t code, const Variant& value) {
      // A code the connection rejects throws, which makes the builder's SetConnectionString fail.
      if (code < 0)
        Own[code] = value;
      else if (!Connection.SetProp(code, value))
        throw Exception(String(SConnectParamUnknown));
    };
  }
};

TEST(ConnectionString, ConnectFromAStringAlone) {
  VL_REQUIRE_TEST_SERVER();
  // The login part comes from the environment, so one text can serve both transports.
  const String login = S("User ID=" + Env("VL_MYSQL_USER") + ";PWD=" + Env("VL_MYSQL_PASSWORD") +
                         ";Database=" + Env("VL_MYSQL_DATABASE"));
  const String tcp = S("Server=" + Env("VL_MYSQL_HOST") + ";Port=" + Env("VL_MYSQL_PORT") + ";Protocol=mpTCP;");
  ::setenv("MYSQL_UNIX_PORT", Env("VL_MYSQL_SOCKET").c_str(), 1);
  // Each case holds the connection text, a fragment the host info must contain, and the character
  // set the connection must end up using.
  const std::tuple<String, std::string, String> cases[] = {
      {tcp + login + u";Use Unicode=True", " via TCP/IP", u"utf8"},
      {u"Host=localhost;Protocol=mpPipe;Charset=latin1;" + login, " via pipes", u"latin1"},
  };
  for (const auto& [text, via, charset] : cases) {
    TMySQLConnection c;
    ConnectionOwner owner{c, {}};
    TMyConnectionStringBuilder b(owner.Get(), owner.Set());
    b.SetConnectionString(text);
    // An empty argument: every setting was already written into the connection by the builder.
    c.Connect(String());
    EXPECT_NE(StringToUtf8(c.MySQLAPI().mysql_get_host_info(c.MySQL())).find(via), std::string::npos)
        << StringToUtf8(c.MySQLAPI().mysql_get_host_info(c.MySQL()));
    EXPECT_TRUE(c.GetConnected());
    // Read back from the live connection.
    const String generated = b.GetConnectionString();
    EXPECT_NE(generated.find(u"User ID=" + S(Env("VL_MYSQL_USER"))), String::npos) << StringToUtf8(generated);
    EXPECT_NE(generated.find(u"Database=" + S(Env("VL_MYSQL_DATABASE"))), String::npos);
    // "Use Unicode=True" leads to utf8, while the other case keeps its explicit latin1.
    EXPECT_EQ(c.UsedCharset(), charset);
  }
}

}  // namespace
}  // namespace vl::test
