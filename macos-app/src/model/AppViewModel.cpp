#include "model/AppViewModel.hpp"

#include "i18n/LanguageManager.hpp"
#include "model/LatencyProbe.hpp"
#include "model/engine/EngineLocator.hpp"

namespace quillvane::app {

AppViewModel::AppViewModel(AppViewModelSeams seams, QObject* parent)
    : QObject(parent),
      m_latencyProbe(std::make_unique<LatencyProbe>()),
      m_secrets(std::move(seams.secretStore)) {
  // The members start at their defaults (vpnStatus the fixed English text);
  // the status is then looked up in the current language.
  publish(m_vpnStatus, statusText(QStringLiteral("vpn_disconnected")));
  m_engine = std::make_unique<EngineController>(std::move(seams.engine));
  connect(m_engine.get(), &EngineController::stateChanged, this, &AppViewModel::showEngineState);
  connect(m_engine.get(), &EngineController::statusChanged, this, &AppViewModel::showEngineStatus);
  // An engine that the app's last run left running is taken back; the
  // connect card then shows its node.
  m_engine->resumeAtStart();
  if (const auto& engine = m_engine->engine()) publish(m_selectedNode, engine->node);
}

AppViewModel::~AppViewModel() = default;

QString AppViewModel::statusText(const QString& key) { return LanguageManager::shared().t(key); }

AppViewModel::RoutingMode AppViewModel::routingMode() const { return storedRoutingMode(); }

QString AppViewModel::binaryPath() const { return findEngineBinary(); }

void AppViewModel::resetState() {
  m_accessToken.reset();
  m_refreshToken.reset();
  publish(m_userEmail, std::nullopt);
  publish(m_userNickname, std::nullopt);
  publish(m_subscriptionStatus, std::nullopt);
  publish(m_subscriptionPlan, std::nullopt);
  publish(m_subscriptionExpiry, std::nullopt);
  publish(m_nodes, QList<NodeInfo>());
  publish(m_selectedNode, std::nullopt);
  publish(m_psk, QString());
  m_cachedNodeVersion.reset();
  // Emptied so no node shows an old latency after the next sign-in.
  publish(m_pingResults, QHash<NodeId, qint64>());
  publish(m_pingingNodes, QHash<NodeId, bool>());
  // A session can end under a live tunnel (a failed refresh) or while an
  // engine starts or stops: the status then keeps describing the engine.
  if (m_engine->idle()) publish(m_vpnStatus, statusText(QStringLiteral("vpn_disconnected")));
}

}  // namespace quillvane::app
