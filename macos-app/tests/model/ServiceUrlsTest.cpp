/*
 * Tests URL building and settings for the service endpoints. join combines a base and a path with
 * exactly one slash between them. parseServiceUrl checks a user-set base and returns nothing when
 * the value is unusable, so a bad setting can never be fatal. baseURL and webBaseURL read the
 * settings once and keep the values until reload, falling back to the built-in defaults. The
 * device fingerprint uses the machine's name, or "mac_unknown" when there is none, and the pretty
 * host name comes from machine-info text.
 */
#include <gtest/gtest.h>

#include "model/ApiService.hpp"
#include "model/ServiceUrls.hpp"
#include "platform/DeviceName.hpp"
#include "support/QtTestEnvironment.hpp"

using namespace quillvane::app;

namespace {

TEST(ServiceUrls, JoinPutsExactlyOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  };
  // Extra slashes at the end of the base, including "v2//", and a leading slash on the path
  // collapse into one.
  const Case cases[] = {
      {"https://api.example.test/", "api/auth/login", "https://api.example.test/api/auth/login"},
      {"https://api.example.test", "api/nodes", "https://api.example.test/api/nodes"},
      {"https://api.example.test/v2/", "api/nodes", "https://api.example.test/v2/api/nodes"},
      {"https://api.example.test/v2//", "/api/nodes", "https://api.example.test/v2/api/nodes"},
      {"http://127.0.0.1:8080/", "api/user/me", "http://127.0.0.1:8080/api/user/me"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServiceUrls::join(QUrl(c.base), c.path).toString(), c.url) << c.base;
  }
}

TEST(ServiceUrls, SettingValuesAreCheckedNeverFatal) {
  struct Case {
    const char* text;
    const char* url;  // nullptr: unusable
  };
  const Case cases[] = {
      {"https://api.example.test/", "https://api.example.test/"},
      {"https://api.example.test/base", "https://api.example.test/base/"},
      {"  https://api.example.test/  ", "https://api.example.test/"},
      {"http://127.0.0.1:9000/", "http://127.0.0.1:9000/"},
      {"http://localhost:9000/", "http://localhost:9000/"},
      {"http://[::1]:9000/", "http://[::1]:9000/"},
      {"http://api.example.test/", nullptr},
      {"ftp://api.example.test/", nullptr},
      {"api.example.test", nullptr},
      {"/relative/path/", nullptr},
      {"", nullptr},
      {"https://", nullptr},
      {"https://exa mple.test/", nullptr},
      {"https://api.example.test/?q=1", nullptr},
      {"https://user:pw@api.example.test/", nullptr},
      {"%%%", nullptr},
  };
  for (const Case& c : cases) {
    const auto url = ServiceUrls::parseServiceUrl(c.text);
    if (c.url == nullptr) {
      EXPECT_FALSE(url) << c.text;
    } else {
      ASSERT_TRUE(url) << c.text;
      EXPECT_EQ(url->toString(), c.url);
    }
  }
}

TEST(ServiceUrls, DefaultsAndBrokenSettings) {
  testsupport::clearSettings();
  ServiceUrls::reload();
  EXPECT_EQ(ServiceUrls::baseURL().toString(), ServiceUrls::kDefaultBaseUrl);
  EXPECT_EQ(ServiceUrls::webBaseURL().toString(), ServiceUrls::kDefaultWebBaseUrl);

  // The base value is unusable and should fall back to the default; the web value is valid and
  // should come back with a trailing slash.
  QSettings().setValue(ServiceUrls::kBaseUrlKey, "::not a url::");
  QSettings().setValue(ServiceUrls::kWebBaseUrlKey, "https://www.example.test/shop");
  // Read once: a change shows only after a reload.
  EXPECT_EQ(ServiceUrls::baseURL().toString(), ServiceUrls::kDefaultBaseUrl);
  ServiceUrls::reload();
  EXPECT_EQ(ServiceUrls::baseURL().toString(), ServiceUrls::kDefaultBaseUrl);
  EXPECT_EQ(ServiceUrls::webBaseURL().toString(), "https://www.example.test/shop/");
  // Cleared and reloaded so tests that run later see the defaults again.
  testsupport::clearSettings();
  ServiceUrls::reload();
}

TEST(DeviceFingerprint, NameOrUnknown) {
  // Both a missing name and an empty one give the fallback; any other name is passed through
  // unchanged, including non-ASCII characters.
  EXPECT_EQ(ApiService::deviceFingerprintFrom(std::nullopt), "mac_unknown");
  EXPECT_EQ(ApiService::deviceFingerprintFrom(QString()), "mac_unknown");
  EXPECT_EQ(ApiService::deviceFingerprintFrom(QString("Ann’s Laptop")), "Ann’s Laptop");
  // On the real machine the fingerprint is never empty, whether or not a name is found.
  EXPECT_FALSE(ApiService::deviceFingerprint().isEmpty());
}

TEST(DeviceFingerprint, PrettyHostNameFromMachineInfo) {
  struct Case {
    const char* text;
    std::optional<QString> name;
  };
  // PRETTY_HOSTNAME is found on any line. Double or single quotes are stripped, and \" inside
  // double quotes becomes ". An empty value, a commented-out line or empty text gives nothing.
  const Case cases[] = {
      {"PRETTY_HOSTNAME=\"Ann's Laptop\"\nCHASSIS=laptop\n", QString("Ann's Laptop")},
      {"CHASSIS=vm\nPRETTY_HOSTNAME=box\n", QString("box")},
      {"PRETTY_HOSTNAME='Work \"PC\"'\n", QString("Work \"PC\"")},
      {"PRETTY_HOSTNAME=\"say \\\"hi\\\"\"\n", QString("say \"hi\"")},
      {"PRETTY_HOSTNAME=\n", std::nullopt},
      {"# PRETTY_HOSTNAME=x\nDEPLOYMENT=dev\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::prettyHostNameFromMachineInfo(c.text), c.name) << c.text;
  }
}

}  // namespace
