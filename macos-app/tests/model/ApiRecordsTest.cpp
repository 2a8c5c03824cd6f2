/*
 * Tests the JSON readers and writers of the app's API records with GoogleTest. Most reply bodies
 * are built as text from one valid node object, which withKey edits one key at a time. Each body
 * is passed through readRecord<T>, and the test checks either the filled fields or a failure in
 * the kJsonReader domain whose code matches the defect. Request types are checked the other way,
 * through toJson. The last tests check that NodeInfo equality and hashing go by id alone, and that
 * Screen values work as QSet members.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include "model/ApiRecords.hpp"

using namespace quillvane::app;

namespace {

// Passing the length n to QByteArray means the whole literal is copied, including any embedded NUL
// bytes. Adjacent raw literals concatenate before the suffix applies, so one _b turns the whole
// joined text into a single QByteArray.
QByteArray operator""_b(const char* s, size_t n) { return QByteArray(s, static_cast<qsizetype>(n)); }

// Every required node key holds a valid value, and the optional sni is set. NodeReadsEveryField
// expects exactly these values, so a change here must be matched there.
const QByteArray kNode =
    R"({"id":7,"name":"Tokyo 1","host":"jp1.example.test","port":443,"sni":"cdn.example.test",)"
    R"("status":"ONLINE","country_code":"JP","country_name":"Japan","flag_emoji":"🇯🇵","load_percent":42})"_b;

QByteArray nodesReply(const QByteArray& node) {
  // Wraps node text, one object or several joined by commas, into a reply whose other keys are all
  // valid. A read failure can then come only from the node text.
  return R"({"version":"v3","psk":"c2VjcmV0","cached":false,"nodes":[)"_b + node + "]}";
}

// Replaces `"key":<old>` in a JSON object text by `"key":<value>`, or drops the key.
QByteArray withKey(QByteArray json, const char* key, const char* value) {
  // The edited object is rebuilt and serialized, so its key order can differ from kNode's. That
  // does not matter to a reader that looks keys up by name.
  QJsonObject o = QJsonDocument::fromJson(json).object();
  if (value == nullptr) {
    o.remove(QLatin1String(key));
  } else {
    // Wrapping the value in brackets lets a bare scalar such as 12, null or "443" parse as the
    // single element of an array.
    o.insert(QLatin1String(key), QJsonDocument::fromJson(QByteArray("[") + value + "]").array().at(0));
  }
  // Compact output has no line breaks, so it can be joined straight into nodesReply.
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

TEST(ApiRecords, NodeReadsEveryField) {
  auto r = readRecord<NodesResponse>(nodesReply(kNode));
  ASSERT_TRUE(r) << r.error().description.toStdString();
  ASSERT_TRUE(r->nodes);
  ASSERT_EQ(r->nodes->size(), 1);
  const NodeInfo& n = r->nodes->first();
  EXPECT_EQ(n.id, 7);
  EXPECT_EQ(n.name, "Tokyo 1");
  EXPECT_EQ(n.host, "jp1.example.test");
  EXPECT_EQ(n.port, 443);
  EXPECT_EQ(n.sni, std::optional<QString>("cdn.example.test"));
  EXPECT_EQ(n.status, "ONLINE");
  EXPECT_TRUE(n.isOnline());
  EXPECT_EQ(n.countryCode, "JP");
  EXPECT_EQ(n.countryName, "Japan");
  EXPECT_EQ(n.flagEmoji, QString::fromUtf8("🇯🇵"));
  EXPECT_EQ(n.loadPercent, 42);
  EXPECT_EQ(r->version, "v3");
  EXPECT_EQ(r->psk, "c2VjcmV0");
  EXPECT_FALSE(r->cached);
}

// Every required node key, missing, null or of the wrong type, makes the
// whole node list unreadable with a reader error.
TEST(ApiRecords, EveryRequiredNodeFieldMissingOrMistypedIsUnreadable) {
  // Text keys get four cases and integer keys five. Missing and null both count as MissingValue,
  // and any other JSON type is WrongType. The case 4.5 shows that an integer field must hold a
  // whole number, not just any number.
  const char* textKeys[] = {"name", "host", "status", "country_code", "country_name", "flag_emoji"};
  const char* intKeys[] = {"id", "port", "load_percent"};
  struct Case {
    const char* key;
    const char* value;  // nullptr: key removed
    JsonReadError code;
  };
  std::vector<Case> cases;
  for (const char* k : textKeys) {
    cases.push_back({k, nullptr, JsonReadError::MissingValue});
    cases.push_back({k, "null", JsonReadError::MissingValue});
    cases.push_back({k, "12", JsonReadError::WrongType});
    cases.push_back({k, "true", JsonReadError::WrongType});
  }
  for (const char* k : intKeys) {
    cases.push_back({k, nullptr, JsonReadError::MissingValue});
    cases.push_back({k, "null", JsonReadError::MissingValue});
    cases.push_back({k, "\"443\"", JsonReadError::WrongType});
    cases.push_back({k, "4.5", JsonReadError::WrongType});
    cases.push_back({k, "false", JsonReadError::WrongType});
  }
  // sni is optional, so only a value of the wrong type is an error, not a missing one.
  cases.push_back({"sni", "5", JsonReadError::WrongType});
  for (const Case& c : cases) {
    const QByteArray bad = withKey(kNode, c.key, c.value);
    // A good node before the bad one: nothing of the reply is used.
    auto r = readRecord<NodesResponse>(nodesReply(kNode + "," + bad));
    SCOPED_TRACE(bad.toStdString());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain, ApiErrorDomain::kJsonReader);
    // The enum is cast to qint64 to compare it with the error's code field.
    EXPECT_EQ(r.error().code, static_cast<qint64>(c.code));
    // The description must name the offending key, so a failure message points at the bad field.
    EXPECT_TRUE(r.error().description.contains(QLatin1String(c.key)))
        << r.error().description.toStdString();
  }
}

TEST(ApiRecords, NodeOptionalsAndExtraKeys) {
  // A missing sni and a null sni both leave the optional empty, and serverName then falls back to
  // host.
  for (const char* sni : {static_cast<const char*>(nullptr), "null"}) {
    auto r = readRecord<NodesResponse>(nodesReply(withKey(kNode, "sni", sni)));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->nodes->first().sni);
    EXPECT_EQ(r->nodes->first().serverName(), "jp1.example.test");
  }
  // Unknown keys are ignored, even ones holding nested objects and arrays.
  auto extra = readRecord<NodesResponse>(nodesReply(withKey(kNode, "description", R"({"a":[1,2]})")));
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->nodes->first().name, "Tokyo 1");
}

TEST(ApiRecords, Int64RangeIsKept) {
  // 9007199254740993 is 2^53+1, which a double cannot hold exactly. Getting it back unchanged
  // shows that integers are not read through a double.
  auto r = readRecord<NodesResponse>(nodesReply(withKey(kNode, "id", "9007199254740993")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->nodes->first().id, 9007199254740993LL);
  // Negative values are accepted, so the reader does no range check on port.
  auto neg = readRecord<NodesResponse>(nodesReply(withKey(kNode, "port", "-1")));
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->nodes->first().port, -1);
}

TEST(ApiRecords, NodesReplyTable) {
  struct Case {
    QByteArray body;
    bool readable;
    bool hasList;
  };
  // version, psk and cached are required with exact types. A missing or null nodes gives no list,
  // while [] gives an empty list. A nodes object or a top-level array is unreadable.
  const Case cases[] = {
      {R"({"version":"v1","psk":"k","cached":true})", true, false},
      {R"({"version":"v1","psk":"k","cached":true,"nodes":null})", true, false},
      {R"({"version":"v1","psk":"k","cached":false,"nodes":[]})", true, true},
      {R"({"version":"v1","cached":true})", false, false},
      {R"({"version":"v1","psk":"k"})", false, false},
      {R"({"version":"v1","psk":"k","cached":"true"})", false, false},
      {R"({"version":1,"psk":"k","cached":true})", false, false},
      {R"({"psk":"k","cached":true})", false, false},
      {R"({"version":"v1","psk":"k","cached":true,"nodes":{}})", false, false},
      {R"([{"version":"v1","psk":"k","cached":true}])", false, false},
  };
  for (const Case& c : cases) {
    auto r = readRecord<NodesResponse>(c.body);
    SCOPED_TRACE(c.body.toStdString());
    EXPECT_EQ(r.ok(), c.readable);
    if (r) {
      // The has_value check tells an absent list apart from an empty one.
      EXPECT_EQ(r->nodes.has_value(), c.hasList);
    } else {
      EXPECT_EQ(r.error().domain, ApiErrorDomain::kJsonReader);
    }
  }
}

TEST(ApiRecords, AuthReplyTable) {
  struct Case {
    QByteArray body;
    bool readable;
    std::optional<QString> nickname;
  };
  const QByteArray tokens = R"("accessToken":"a","refreshToken":"r")";
  // user must be an object with string id and email. nickname is optional, and an empty string is
  // kept as a value, distinct from missing or null. Both tokens are required strings.
  const Case cases[] = {
      {"{" + tokens + R"(,"user":{"id":"u1","email":"a@b.c","nickname":"Ann"}})", true, "Ann"},
      {"{" + tokens + R"(,"user":{"id":"u1","email":"a@b.c"}})", true, std::nullopt},
      {"{" + tokens + R"(,"user":{"id":"u1","email":"a@b.c","nickname":null}})", true, std::nullopt},
      {"{" + tokens + R"(,"user":{"id":"u1","email":"a@b.c","nickname":""}})", true, QString("")},
      {"{" + tokens + R"(,"user":{"id":1,"email":"a@b.c"}})", false, std::nullopt},
      {"{" + tokens + R"(,"user":{"id":"u1"}})", false, std::nullopt},
      {"{" + tokens + R"(,"user":{"id":"u1","email":"a@b.c","nickname":3}})", false, std::nullopt},
      {"{" + tokens + R"(,"user":null})", false, std::nullopt},
      {"{" + tokens + R"(,"user":"u1"})", false, std::nullopt},
      {R"({"accessToken":"a","user":{"id":"u1","email":"a@b.c"}})", false, std::nullopt},
      {R"({"refreshToken":"r","user":{"id":"u1","email":"a@b.c"}})", false, std::nullopt},
      {R"({"accessToken":7,"refreshToken":"r","user":{"id":"u1","email":"a@b.c"}})", false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = readRecord<AuthResponse>(c.body);
    SCOPED_TRACE(c.body.toStdString());
    // ASSERT_EQ stops the test at the first mismatch, so the field checks below never run on a
    // result of the wrong kind.
    ASSERT_EQ(r.ok(), c.readable);
    if (!r) {
      EXPECT_EQ(r.error().domain, ApiErrorDomain::kJsonReader);
      continue;
    }
    EXPECT_EQ(r->user.nickname, c.nickname);
    EXPECT_EQ(r->user.id, "u1");
    EXPECT_EQ(r->user.email, "a@b.c");
    EXPECT_EQ(r->accessToken, "a");
    EXPECT_EQ(r->refreshToken, "r");
  }
}

// A token goes into request headers and the secure store: one with a
// control character (CR/LF above all) makes the reply unreadable.
TEST(ApiRecords, TokensWithControlCharactersAreUnreadable) {
  struct Case {
    const char* accessToken;  // JSON text of the access token
    const char* refreshToken;
    bool readable;
  };
  // Spaces, punctuation and non-ASCII letters are allowed. CR, LF, tab, NUL, DEL and the C1
  // control U+0085 are each rejected, in either token, as InvalidValue rather than WrongType.
  const Case cases[] = {
      {R"("a.b-c_d~e+f/g=")", R"("r")", true},
      {R"("tok en ü")", R"("r")", true},
      {R"("a\r\nX-Injected: 1")", R"("r")", false},
      {R"("a\n")", R"("r")", false},
      {R"("a")", R"("r\r")", false},
      {R"("\ta")", R"("r")", false},
      {R"("a\u0000")", R"("r")", false},
      {R"("a")", R"("r\u007f")", false},
      {R"("a\u0085")", R"("r")", false},
  };
  for (const Case& c : cases) {
    const QByteArray body = QByteArray(R"({"accessToken":)") + c.accessToken + R"(,"refreshToken":)" +
                            c.refreshToken + R"(,"user":{"id":"u1","email":"a@b.c"}})";
    SCOPED_TRACE(body.toStdString());
    auto r = readRecord<AuthResponse>(body);
    ASSERT_EQ(r.ok(), c.readable);
    if (!r) {
      EXPECT_EQ(r.error().domain, ApiErrorDomain::kJsonReader);
      EXPECT_EQ(r.error().code, static_cast<qint64>(JsonReadError::InvalidValue));
    }
  }
}

TEST(ApiRecords, UserMeReplyTable) {
  struct Case {
    QByteArray body;
    bool readable;
    bool hasSubscription;
  };
  // subscription is optional, but inside it status is a required string and planName must be a
  // string or null. An empty body or a top-level null is unreadable.
  const Case cases[] = {
      {"{}", true, false},
      {R"({"subscription":null})", true, false},
      {R"({"subscription":{"status":"ACTIVE"}})", true, true},
      {R"({"subscription":{"status":"EXPIRED","planName":null,"expiresAt":"2027-01-01T00:00:00Z"}})",
       true, true},
      {R"({"subscription":{"planName":"Pro"}})", false, false},
      {R"({"subscription":{"status":null}})", false, false},
      {R"({"subscription":{"status":"ACTIVE","planName":1}})", false, false},
      {R"({"subscription":[]})", false, false},
      {"", false, false},
      {"null", false, false},
  };
  for (const Case& c : cases) {
    auto r = readRecord<UserMeResponse>(c.body);
    SCOPED_TRACE(c.body.toStdString());
    ASSERT_EQ(r.ok(), c.readable);
    if (r) {
      EXPECT_EQ(r->subscription.has_value(), c.hasSubscription);
    }
  }
  // With no expiresAt key, the field reads as an empty optional. A status of ACTIVE makes isActive
  // true.
  auto active = readRecord<UserMeResponse>(R"({"subscription":{"status":"ACTIVE","planName":"Pro"}})");
  ASSERT_TRUE(active);
  EXPECT_TRUE(active->subscription->isActive());
  EXPECT_EQ(active->subscription->planName, std::optional<QString>("Pro"));
  EXPECT_FALSE(active->subscription->expiresAt);
}

TEST(ApiRecords, EmptyResponseAcceptsAnyWellFormedJsonOnly) {
  // Any well-formed top-level JSON value is accepted, including scalars, null and surrounding
  // whitespace.
  for (const char* ok : {"{}", "null", "[]", "\"x\"", "12", "true", "false", " {\"a\":1} \n"}) {
    EXPECT_TRUE(readRecord<EmptyResponse>(QByteArray(ok))) << ok;
  }
  // An empty body, whitespace alone, truncated text, trailing data and non-JSON text all fail as
  // Malformed.
  for (const char* bad : {"", " ", "{", "1,2", "1]", "<html></html>", "[1]]"}) {
    auto r = readRecord<EmptyResponse>(QByteArray(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().domain, ApiErrorDomain::kJsonReader);
    EXPECT_EQ(r.error().code, static_cast<qint64>(JsonReadError::Malformed));
  }
}

TEST(ApiRecords, RegisterWritesNicknameOnlyWhenPresent) {
  RegisterRequest req{"a@b.c", "pw", std::nullopt, "box", "MACOS"};
  QJsonObject o = req.toJson();
  // QJsonObject::keys returns keys in sorted order, hence this alphabetical list. A nullopt
  // nickname leaves the key out entirely rather than writing null.
  EXPECT_EQ(o.keys(), (QStringList{"deviceFingerprint", "email", "password", "platform"}));
  req.nickname = "Ann";
  o = req.toJson();
  // Five keys: the four above plus nickname.
  EXPECT_EQ(o.size(), 5);
  EXPECT_EQ(o.value("nickname").toString(), "Ann");
  EXPECT_EQ(o.value("deviceFingerprint").toString(), "box");
  EXPECT_EQ(o.value("platform").toString(), "MACOS");
}

TEST(ApiRecords, LoginAndTokenBodies) {
  const QJsonObject login = LoginRequest{"a@b.c", "p w", "box", "MACOS"}.toJson();
  // The whole object is compared, so the body can hold no extra keys.
  EXPECT_EQ(login, (QJsonObject{{"email", "a@b.c"},
                                {"password", "p w"},
                                {"deviceFingerprint", "box"},
                                {"platform", "MACOS"}}));
  EXPECT_EQ(RefreshTokenBody{"rt"}.toJson(), (QJsonObject{{"refreshToken", "rt"}}));
}

TEST(ApiRecords, NodeIdentityIsTheIdAlone) {
  NodeInfo a;
  a.id = 5;
  a.name = "old";
  NodeInfo b = a;
  b.name = "new";
  b.loadPercent = 99;
  NodeInfo c = a;
  c.id = 6;
  // a and b differ only in name and loadPercent, yet compare equal. The set holds two entries
  // because a and b collapse into one.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  QSet<NodeInfo> set{a, b, c};
  EXPECT_EQ(set.size(), 2);
}

TEST(ApiRecords, ScreensCompareAndHash) {
  // The duplicate login collapses into one entry, leaving three.
  QSet<Screen> screens{Screen::login, Screen::register_, Screen::home, Screen::login};
  EXPECT_EQ(screens.size(), 3);
  EXPECT_NE(Screen::login, Screen::home);
}

}  // namespace
