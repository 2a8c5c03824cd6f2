/*
 * Turns request records into JSON objects and reads service replies into records. Each reply
 * reader makes a FieldReader over the value, pulls its fields in order and hands the filled record
 * to finish, which returns the record or the first failure met. After a failure, every later field
 * call returns an empty value without looking at the JSON, so one error describes the whole reply.
 * Nested records and list items are read by their own fromJson, and their failure becomes the
 * outer record's failure. parseJsonText turns a raw body into one JSON value before any reader
 * runs.
 */
#include "model/ApiRecords.hpp"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <limits>

namespace quillvane::app {
namespace {

// The code is the JsonReadError's number, so MissingValue gives domain "JsonReader" with code 2.
ApiError readerError(JsonReadError code, const QString& description) {
  return ApiError{QString::fromLatin1(ApiErrorDomain::kJsonReader), static_cast<qint64>(code),
                  description};
}

// Reads the fields of one JSON object and remembers the first failure, so a
// record's reader is a straight list of fields followed by one check.
class FieldReader {
 public:
  // A value that is not an object fails at once; object_ stays empty and ok() is false, so every
  // field read that follows returns an empty value.
  FieldReader(const QJsonValue& json, QString record) : record_(std::move(record)) {
    if (!json.isObject()) {
      fail(JsonReadError::WrongType,
           QStringLiteral("The data couldn't be read: %1 is not a JSON object.").arg(record_));
    } else {
      object_ = json.toObject();
    }
  }

  QString text(const char* key) {
    const QJsonValue v = required(key);
    if (!ok()) return {};
    // The comma expression records the failure, then returns the empty text.
    if (!v.isString()) return wrongType(key, "a string"), QString();
    return v.toString();
  }

  // A text that goes into request headers and the secure store: a control
  // character (a line break above all) makes it unusable.
  QString token(const char* key) {
    QString v = text(key);
    if (!ok()) return {};
    // A token such as "abc\ndef" holds a character of category Other_Control and fails with
    // InvalidValue.
    const bool control = std::any_of(v.cbegin(), v.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
    if (control) {
      fail(JsonReadError::InvalidValue,
           QStringLiteral("The data couldn't be read because \"%1\" in %2 holds a control character.")
               .arg(QLatin1String(key), record_));
      return {};
    }
    return v;
  }

  std::optional<QString> optionalText(const char* key) {
    const QJsonValue v = optional(key);
    // Missing and null both read as no value without failing; only a present value of another type
    // is an error.
    if (!ok() || v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) return wrongType(key, "a string"), std::nullopt;
    return v.toString();
  }

  qint64 integer(const char* key) {
    const QJsonValue v = required(key);
    if (!ok()) return 0;
    // Integral numbers only, within the signed 64-bit range.
    constexpr qint64 kSentinelA = std::numeric_limits<qint64>::min();
    constexpr qint64 kSentinelB = std::numeric_limits<qint64>::max();
    // toInteger returns its default when the number is not an exact integer within qint64. Two
    // different defaults tell a real integer from a failed conversion: 8080 gives a = b = 8080,
    // while 1.5 or a string gives a = min and b = max, which differ and fail with WrongType.
    const qint64 a = v.isDouble() ? v.toInteger(kSentinelA) : kSentinelA;
    const qint64 b = v.isDouble() ? v.toInteger(kSentinelB) : kSentinelB;
    if (a != b) return wrongType(key, "a 64-bit integer"), 0;
    return a;
  }

  bool boolean(const char* key) {
    const QJsonValue v = required(key);
    if (!ok()) return false;
    if (!v.isBool()) return wrongType(key, "a Boolean"), false;
    return v.toBool();
  }

  // A nested record, read by its own reader; its failure is this record's failure.
  template <typename Record>
  Record record(const char* key) {
    const QJsonValue v = required(key);
    if (!ok()) return {};
    // A failure inside the nested record is taken over by this reader, and an empty record is
    // returned.
    return nested<Record>(Record::fromJson(v));
  }

  template <typename Record>
  std::optional<Record> optionalRecord(const char* key) {
    const QJsonValue v = optional(key);
    if (!ok() || v.isUndefined() || v.isNull()) return std::nullopt;
    return nested<Record>(Record::fromJson(v));
  }

  template <typename Record>
  std::optional<QList<Record>> optionalList(const char* key) {
    const QJsonValue v = optional(key);
    if (!ok() || v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isArray()) return wrongType(key, "an array"), std::nullopt;
    QList<Record> list;
    for (const QJsonValue& item : v.toArray()) {
      // The first unreadable item ends the read: the whole list becomes no value and its failure
      // stays recorded.
      list.push_back(nested<Record>(Record::fromJson(item)));
      if (!ok()) return std::nullopt;
    }
    return list;
  }

  bool ok() const { return !error_.has_value(); }

  // The record, or the first failure met while reading it.
  template <typename Record>
  ApiResult<Record> finish(Record record) {
    // Any failure wins over the record, which is discarded even if most of its fields were read.
    if (error_) return std::move(*error_);
    return record;
  }

 private:
  QJsonValue required(const char* key) {
    // Once a failure is recorded, no further key is looked up.
    if (!ok()) return {};
    const QJsonValue v = object_.value(QLatin1String(key));
    // A null counts as missing for a required key, so both fail with MissingValue.
    if (v.isUndefined() || v.isNull()) {
      fail(JsonReadError::MissingValue,
           QStringLiteral("The data couldn't be read because \"%1\" is missing in %2.")
               .arg(QLatin1String(key), record_));
    }
    return v;
  }

  QJsonValue optional(const char* key) {
    if (!ok()) return {};
    return object_.value(QLatin1String(key));
  }

  template <typename Record>
  Record nested(ApiResult<Record> result) {
    if (!result) {
      // A nested failure is kept only if none was recorded yet, so the first failure is the one
      // reported.
      if (ok()) error_ = std::move(result).error();
      return {};
    }
    return std::move(result).value();
  }

  void wrongType(const char* key, const char* expected) {
    fail(JsonReadError::WrongType,
         QStringLiteral("The data couldn't be read because \"%1\" in %2 is not %3.")
             .arg(QLatin1String(key), record_, QLatin1String(expected)));
  }

  void fail(JsonReadError code, const QString& description) {
    // Later failures are dropped, keeping the first as the reader's single error.
    if (ok()) error_ = readerError(code, description);
  }

  QJsonObject object_;
  QString record_;
  std::optional<ApiError> error_;
};

}  // namespace

// ---- writing ----

QJsonObject LoginRequest::toJson() const {
  return QJsonObject{{"email", email},
                     {"password", password},
                     {"deviceFingerprint", deviceFingerprint},
                     {"platform", platform}};
}

QJsonObject RegisterRequest::toJson() const {
  QJsonObject o{{"email", email},
                {"password", password},
                {"deviceFingerprint", deviceFingerprint},
                {"platform", platform}};
  // Without a nickname the key is left out of the object, not sent as null.
  if (nickname) o.insert(QStringLiteral("nickname"), *nickname);
  return o;
}

QJsonObject RefreshTokenBody::toJson() const { return QJsonObject{{"refreshToken", refreshToken}}; }

// ---- reading ----

ApiResult<UserInfo> UserInfo::fromJson(const QJsonValue& json) {
  // The record name appears in messages, as in "\"id\" is missing in \"user\"".
  FieldReader r(json, QStringLiteral("\"user\""));
  UserInfo u;
  u.id = r.text("id");
  u.email = r.text("email");
  u.nickname = r.optionalText("nickname");
  return r.finish(std::move(u));
}

ApiResult<AuthResponse> AuthResponse::fromJson(const QJsonValue& json) {
  FieldReader r(json, QStringLiteral("the reply"));
  AuthResponse a;
  // If "user" fails, the two token reads return empty texts and the user's failure is the one
  // finish reports.
  a.user = r.record<UserInfo>("user");
  a.accessToken = r.token("accessToken");
  a.refreshToken = r.token("refreshToken");
  return r.finish(std::move(a));
}

ApiResult<SubscriptionInfo> SubscriptionInfo::fromJson(const QJsonValue& json) {
  FieldReader r(json, QStringLiteral("\"subscription\""));
  SubscriptionInfo s;
  s.status = r.text("status");
  s.planName = r.optionalText("planName");
  s.expiresAt = r.optionalText("expiresAt");
  return r.finish(std::move(s));
}

ApiResult<UserMeResponse> UserMeResponse::fromJson(const QJsonValue& json) {
  FieldReader r(json, QStringLiteral("the reply"));
  UserMeResponse m;
  // A missing or null subscription reads as none, not as an error.
  m.subscription = r.optionalRecord<SubscriptionInfo>("subscription");
  return r.finish(std::move(m));
}

ApiResult<NodeInfo> NodeInfo::fromJson(const QJsonValue& json) {
  FieldReader r(json, QStringLiteral("a node"));
  NodeInfo n;
  n.id = r.integer("id");
  n.name = r.text("name");
  n.host = r.text("host");
  // Any signed 64-bit integer is accepted here; no port range is checked.
  n.port = r.integer("port");
  n.sni = r.optionalText("sni");
  n.status = r.text("status");
  n.countryCode = r.text("country_code");
  n.countryName = r.text("country_name");
  n.flagEmoji = r.text("flag_emoji");
  n.loadPercent = r.integer("load_percent");
  return r.finish(std::move(n));
}

QJsonObject NodeInfo::toJson() const {
  QJsonObject json{{"id", id},
                   {"name", name},
                   {"host", host},
                   {"port", port},
                   {"status", status},
                   {"country_code", countryCode},
                   {"country_name", countryName},
                   {"flag_emoji", flagEmoji},
                   {"load_percent", loadPercent}};
  // Without an sni the key is left out, which fromJson reads back as no sni.
  if (sni) json.insert(QStringLiteral("sni"), *sni);
  return json;
}

ApiResult<NodesResponse> NodesResponse::fromJson(const QJsonValue& json) {
  FieldReader r(json, QStringLiteral("the reply"));
  NodesResponse n;
  n.version = r.text("version");
  n.psk = r.text("psk");
  // A missing or null node list reads as no list; a present one must be an array of readable
  // nodes.
  n.nodes = r.optionalList<NodeInfo>("nodes");
  n.cached = r.boolean("cached");
  return r.finish(std::move(n));
}

// The value is ignored: any body that parseJsonText accepted yields an empty reply.
ApiResult<EmptyResponse> EmptyResponse::fromJson(const QJsonValue&) { return EmptyResponse{}; }

ApiResult<QJsonValue> parseJsonText(const QByteArray& body) {
  // The document parser takes only an object or an array at the top, so the
  // body goes inside an array of its own; exactly one element means the body
  // was exactly one JSON text (an empty body leaves the array empty).
  QByteArray wrapped;
  wrapped.reserve(body.size() + 2);
  wrapped.append('[').append(body).append(']');
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(wrapped, &parseError);
  // The body {"a":1} becomes [{"a":1}] with one element and passes. An empty body gives [] (size
  // 0), 1 2 gives a parse error, and 1,2 gives two elements; each of these three is Malformed.
  if (parseError.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1) {
    const QString detail = parseError.error != QJsonParseError::NoError
                               ? parseError.errorString()
                               : QStringLiteral("not a single JSON value");
    return readerError(JsonReadError::Malformed,
                       QStringLiteral("The data couldn't be read because it isn't in the correct "
                                      "format (%1).")
                           .arg(detail));
  }
  // The lone element is returned as is, so a body of null yields a null value that object readers
  // then reject with WrongType.
  return doc.array().first();
}

}  // namespace quillvane::app
