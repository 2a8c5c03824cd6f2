#include "model/AppViewModel.hpp"

#include "model/EngineCleanup.hpp"
#include "model/LatencyProbe.hpp"
#include "platform/PrivilegeSetup.hpp"
#include "platform/RootCommands.hpp"
#include "ui/LanguageManager.hpp"

namespace quillvane::app {

AppViewModel::AppViewModel(AppViewModelSeams seams, QObject* parent)
    : QObject(parent),
      m_privileges(std::make_unique<PrivilegeSetup>(
          seams.scriptRunner ? std::move(seams.scriptRunner) : std::make_shared<OsascriptRunner>(),
          PrivilegeSetupPaths::standard())),
      m_rootCommands(seams.rootCommands ? std::move(seams.rootCommands) : std::make_shared<SudoRootCommands>()),
      m_engineFiles(seams.engineFiles.value_or(EngineFiles::standard())),
      m_cleanupGate(std::make_shared<CleanupGate>()),
      m_latencyProbe(std::make_unique<LatencyProbe>()),
      m_secrets(std::move(seams.secretStore)) {
  // The members start at their defaults (vpnStatus the fixed English text);
  // the status is then looked up in the current language.
  publish(m_vpnStatus, statusText(QStringLiteral("vpn_disconnected")));
  startRecoveryIfNeeded();
}

AppViewModel::~AppViewModel() = default;

QString AppViewModel::statusText(const QString& key) { return LanguageManager::shared().t(key); }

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
  if (engineIdle()) publish(m_vpnStatus, statusText(QStringLiteral("vpn_disconnected")));
}

}  // namespace quillvane::app
