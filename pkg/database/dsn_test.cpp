/*
 * Tests the parsing and building of connection strings, plus the point at which DB::Open reports a
 * bad one. Two value-parameterized suites run ParseDSN over tables of accepted and refused
 * strings, comparing every text part or the exact error message. The remaining tests cover
 * parameters, the round trip through BuildDSN, and the agreement of SettingsDSN with ParseDSN.
 * None of them needs a running server.
 */
#include <gtest/gtest.h>

#include "pkg/database/database.h"

namespace att::database {
namespace {

// Rows fill these fields by position and all are strings, so a changed field order would still
// compile but compare the wrong parts.
struct GoodCase {
  std::string dsn;
  std::string user, password, net, host, port, socket, dbname;
};

class ParseDSNGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(ParseDSNGood, FindsEveryPart) {
  const GoodCase& c = GetParam();
  att::Result<DSN> r = ParseDSN(c.dsn);
  // Must stop the test on an error, because the lines below dereference a value that is then
  // absent.
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.value->user, c.user);
  EXPECT_EQ(r.value->password, c.password);
  EXPECT_EQ(r.value->net, c.net);
  EXPECT_EQ(r.value->host, c.host);
  EXPECT_EQ(r.value->port, c.port);
  EXPECT_EQ(r.value->socket, c.socket);
  EXPECT_EQ(r.value->dbname, c.dbname);
}

// In "u:@@//@tcp(h:1)/d" the last slash precedes "d" and the last at sign precedes "tcp", which
// leaves "u:@@//" as credentials; its first colon makes "@@//" the password. The rows with "tcp()"
// and "tcp(:3307)" differ on purpose: only a fully empty address gets 127.0.0.1. A unix row leaves
// host and port empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseDSNGood,
    ::testing::Values(
        GoodCase{"attendance:secret@tcp(127.0.0.1:3306)/att", "attendance", "secret", "tcp",
                 "127.0.0.1", "3306", "", "att"},
        // The last "/" and the last "@" before it decide, so both may be in the password.
        GoodCase{"u:p@ss/w:rd@tcp(db.local:3307)/att", "u", "p@ss/w:rd", "tcp", "db.local", "3307",
                 "", "att"},
        GoodCase{"u:@@//@tcp(h:1)/d", "u", "@@//", "tcp", "h", "1", "", "d"},
        GoodCase{"u:p(x)@tcp(h:1)/d", "u", "p(x)", "tcp", "h", "1", "", "d"},
        // An empty port stays empty here; connecting then fails.
        GoodCase{"u:p@tcp(h:)/d", "u", "p", "tcp", "h", "", "", "d"},
        GoodCase{"u:p@tcp(h)/d", "u", "p", "tcp", "h", "3306", "", "d"},
        GoodCase{"u:p@tcp(:3307)/d", "u", "p", "tcp", "", "3307", "", "d"},
        GoodCase{"u:p@tcp([::1]:3307)/d", "u", "p", "tcp", "::1", "3307", "", "d"},
        GoodCase{"u:p@tcp([::1])/d", "u", "p", "tcp", "::1", "3306", "", "d"},
        GoodCase{"u:p@tcp()/d", "u", "p", "tcp", "127.0.0.1", "3306", "", "d"},
        GoodCase{"u:p@/d", "u", "p", "tcp", "127.0.0.1", "3306", "", "d"},
        GoodCase{"/d", "", "", "tcp", "127.0.0.1", "3306", "", "d"},
        GoodCase{"u@tcp(h:1)/d", "u", "", "tcp", "h", "1", "", "d"},
        GoodCase{"u:p@tcp(h:1)/", "u", "p", "tcp", "h", "1", "", ""},
        GoodCase{"u:p@unix(/run/my.sock)/d", "u", "p", "unix", "", "", "/run/my.sock", "d"},
        GoodCase{"u:p@tcp(h:1)/d?timeout=5s", "u", "p", "tcp", "h", "1", "", "d"}));

TEST(ParseDSN, ReadsParameters) {
  att::Result<DSN> r = ParseDSN(
      "u:p@tcp(h:1)/d?timeout=5s&readTimeout=1m30s&writeTimeout=250ms"
      "&maxAllowedPacket=1048576");
  ASSERT_FALSE(r.error) << r.error->message();
  EXPECT_EQ(r.value->connect_timeout_s, 5u);
  // One minute and thirty seconds add up to 60 + 30.
  EXPECT_EQ(r.value->read_timeout_s, 90u);
  EXPECT_EQ(r.value->write_timeout_s, 1u);  // rounded up: the client counts seconds
  EXPECT_EQ(r.value->max_allowed_packet, 1048576u);

  // With no parameters the parser leaves these fields alone, so this pins the defaults of DSN
  // itself: no time-outs and a packet limit of 67108864 bytes.
  att::Result<DSN> plain = ParseDSN("u:p@tcp(h:1)/d");
  ASSERT_FALSE(plain.error);
  EXPECT_EQ(plain.value->connect_timeout_s, 0u);
  EXPECT_EQ(plain.value->read_timeout_s, 0u);
  EXPECT_EQ(plain.value->max_allowed_packet, 64u << 20);
}

// The error is compared as a whole, prefix included, so rewording a message in the parser means
// changing its row here.
struct BadCase {
  std::string dsn;
  std::string error;
};

class ParseDSNBad : public ::testing::TestWithParam<BadCase> {};

TEST_P(ParseDSNBad, SaysWhatIsWrong) {
  att::Result<DSN> r = ParseDSN(GetParam().dsn);
  ASSERT_TRUE(r.error) << GetParam().dsn;
  EXPECT_EQ(r.error->message(), GetParam().error);
  // A refused string must not hand out a half-filled DSN.
  EXPECT_FALSE(r.value);
}

// The order of checks decides some messages. "tcp([::1/d" lacks both closers, and the parenthesis
// is reported because it is checked before the address is split; "tcp([::1)/d" gets as far as the
// bracket check. A trailing "&" leaves an empty pair, hence the parameter named "". "timeout=5"
// fails because only "0" may omit its unit.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseDSNBad,
    ::testing::Values(
        BadCase{"u:p@tcp(h:1", "invalid DSN: missing the \"/\" before the database name"},
        BadCase{"", "invalid DSN: missing the \"/\" before the database name"},
        BadCase{"u:p@tcp(h:1/d", "invalid DSN: address not terminated (missing \")\")"},
        BadCase{"u:p@tcp(h:1)x/d", "invalid DSN: unexpected text after the \")\" of the address"},
        BadCase{"u:p@udp(h:1)/d", "invalid DSN: unknown network \"udp\""},
        BadCase{"u:p@tcp([::1/d", "invalid DSN: address not terminated (missing \")\")"},
        BadCase{"u:p@tcp([::1)/d", "invalid DSN: address \"[::1\" lacks the closing \"]\""},
        // A "?" in the database name starts parameters, which must then be valid.
        BadCase{"u:p@tcp(h:1)/att?x",
                "invalid DSN: parameter \"x\" has no value (did you forget to escape a \"?\" "
                "or \"&\"?)"},
        BadCase{"u:p@tcp(h:1)/att?timeout=1s&",
                "invalid DSN: parameter \"\" has no value (did "
                "you forget to escape a \"?\" or \"&\"?)"},
        BadCase{"u:p@tcp(h:1)/att?charset=latin1",
                "invalid DSN: unsupported parameter \"charset\""},
        BadCase{"u:p@tcp(h:1)/att?timeout=abc",
                "invalid DSN: bad duration \"abc\" for parameter \"timeout\""},
        BadCase{"u:p@tcp(h:1)/att?timeout=5",
                "invalid DSN: bad duration \"5\" for parameter \"timeout\""},
        BadCase{"u:p@tcp(h:1)/att?timeout=%zz",
                "invalid DSN: bad %-escape in the value of parameter \"timeout\""},
        BadCase{"u:p@tcp(h:1)/att?maxAllowedPacket=0",
                "invalid DSN: bad value \"0\" for parameter \"maxAllowedPacket\" (bytes, 1 to "
                "1073741824)"}));

TEST(BuildDSN, ConcatenatesWithoutEscaping) {
  EXPECT_EQ(BuildDSN("attendance", "s3cr@t/x", "127.0.0.1", "3306", "att"),
            "attendance:s3cr@t/x@tcp(127.0.0.1:3306)/att");
  // Empty settings still produce all the punctuation, including the colon between host and port.
  EXPECT_EQ(BuildDSN("", "", "", "", ""), ":@tcp(:)/");

  // What the configuration builds parses back into the same parts.
  att::Result<DSN> r = ParseDSN(BuildDSN("u", "a@b/c:d", "db.example", "", "att"));
  ASSERT_FALSE(r.error);
  EXPECT_EQ(r.value->user, "u");
  // Survives unescaped because the parser looks for the last slash, the last at sign before it and
  // the first colon.
  EXPECT_EQ(r.value->password, "a@b/c:d");
  EXPECT_EQ(r.value->host, "db.example");
  // The built address is "db.example:", and its colon keeps the port empty instead of giving it
  // the default 3306.
  EXPECT_EQ(r.value->port, "");
  EXPECT_EQ(r.value->dbname, "att");
}

TEST(Open, RefusesMalformedStringWithoutConnecting) {
  auto bad = DB::Open("u:p@tcp(h:1/d");
  ASSERT_TRUE(bad.error);
  EXPECT_EQ(bad.error->message(), "invalid DSN: address not terminated (missing \")\")");

  // A well-formed string opens even though nothing listens there.
  auto good = DB::Open("u:p@tcp(127.0.0.1:1)/d");
  ASSERT_FALSE(good.error);
  // Opening only parses the string; the count stays 0 because no connection has been made yet.
  EXPECT_EQ((*good.value)->GetStats().open, 0);
}

TEST(Open, EmptyPortFailsAtConnect) {
  auto db = DB::Open("u:p@tcp(127.0.0.1:)/d");
  ASSERT_FALSE(db.error);
  // The missing port passes Open and shows up only at the first attempt to connect, here made by
  // Ping.
  att::Err err = (*db.value)->Ping();
  ASSERT_TRUE(err);
  // The first of the two colons joins the host to its empty port, the second introduces the
  // reason.
  EXPECT_EQ(err->message(), "cannot connect to 127.0.0.1:: the address has no port number");
  EXPECT_EQ((*db.value)->GetStats().open, 0);
}

// The configuration's settings give the parts their connection string reads as, errors
// included, whether they are taken as they are or need the string.
TEST(SettingsDSN, ReadsAsTheConnectionStringOfTheSettings) {
  // The first four rows and the last take the direct path in SettingsDSN; the others go through
  // the string. In the unix row the last at sign comes from the database name, so the password
  // reads "p@tcp(h:1)/a/b", the socket "/s" and the database "c".
  const ConnectionSettings cases[] = {
      {"attendance", "secret", "127.0.0.1", "3306", "att"},
      {"", "", "", "", ""},
      {"u", "p@ss/w:rd@x", "db.local", "3307", "att"},
      {"u", "p)(x", "h", "", "d"},
      {"u:v", "p", "h", "1", "d"},             // the user's ":" ends it
      {"u", "p", "::1", "3306", "d"},          // a bare IPv6 address: no port
      {"u", "p", "[::1]", "3306", "d"},        // brackets and a port after them
      {"u", "p", "[::1", "3306", "d"},         // no closing bracket
      {"u", "p", "[h]", "3306", "d"},          // brackets come off
      {"u", "p", "h@x", "1", "d"},             // the last "@" starts the address
      {"u", "p", "h", "1:2", "d"},             // a second ":": the address is the host
      {"u", "p", "h", "1", "att?x"},           // parameters without a value
      {"u", "p", "h", "1", "att?timeout=5s"},  // parameters read
      {"u", "p", "h", "1", "a/b"},             // the last "/" ends the address
      {"u", "p", "h", "1", "a/b@unix(/s)/c"},
      {"u", "p", "h(", "1", "d"},
  };
  for (const ConnectionSettings& c : cases) {
    const std::string text = BuildDSN(c.user, c.password, c.host, c.port, c.dbname);
    // All rows run in one test, so the trace is what names the failing string.
    SCOPED_TRACE(text);
    // The parsed string is the reference. If "u:v" were taken as it is, the user would differ from
    // the parsed "u" and the password from "v:p".
    att::Result<DSN> want = ParseDSN(text);
    att::Result<DSN> got = SettingsDSN(c);
    ASSERT_EQ(got.error.has_value(), want.error.has_value());
    if (want.error) {
      EXPECT_EQ(got.error->message(), want.error->message());
      // Neither side has a value after an error, so the dereferences below must be skipped.
      continue;
    }
    const DSN& w = *want.value;
    const DSN& g = *got.value;
    EXPECT_EQ(g.user, w.user);
    EXPECT_EQ(g.password, w.password);
    EXPECT_EQ(g.net, w.net);
    EXPECT_EQ(g.host, w.host);
    EXPECT_EQ(g.port, w.port);
    EXPECT_EQ(g.socket, w.socket);
    EXPECT_EQ(g.dbname, w.dbname);
    // The row with "timeout=5s" gives 5 here; rows without parameters compare the defaults on both
    // sides.
    EXPECT_EQ(g.connect_timeout_s, w.connect_timeout_s);
    EXPECT_EQ(g.read_timeout_s, w.read_timeout_s);
    EXPECT_EQ(g.write_timeout_s, w.write_timeout_s);
    EXPECT_EQ(g.max_allowed_packet, w.max_allowed_packet);
  }
}

}  // namespace
}  // namespace att::database
