// The sign-in and registration requests that reach the service, for the
// screens' tests: a fake service on loopback that the view model's settings
// point at, and the JSON bodies it received.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTest>

#include <string>
#include <vector>

#include "../support/TestSettings.hpp"
#include "FakeService.hpp"
#include "model/ApiTransport.hpp"
#include "model/AppViewModel.hpp"
#include "model/ServiceUrls.hpp"

namespace quillvane::app::test {

class SignInRequests {
 public:
  SignInRequests() {
    storeSetting(QLatin1String(ServiceUrls::kBaseUrlKey), QString::fromStdString(m_service.baseUrl()));
    ServiceUrls::reload();
  }
  // Idle connections would keep the fake's workers busy at its stop.
  ~SignInRequests() { ApiTransport::networkAccessManager().clearConnectionCache(); }
  SignInRequests(const SignInRequests&) = delete;
  SignInRequests& operator=(const SignInRequests&) = delete;

  // The bodies of the requests to `path` ("/api/auth/login" or
  // "/api/auth/register"), once the sign-in `vm` runs has ended.
  std::vector<QJsonObject> bodies(const AppViewModel& vm, const std::string& path) const {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !vm.authLoading(); }, 10000)) << "the sign-in ended";
    std::vector<QJsonObject> found;
    for (const auto& request : m_service.requests()) {
      if (request.path == path) found.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object());
    }
    return found;
  }

 private:
  quillvane::testing::FakeService m_service;
};

}  // namespace quillvane::app::test
