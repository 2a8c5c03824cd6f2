// The app's single state object. Screens read its published properties and
// redraw when it announces a change; operations (account flows, node list,
// latency probes) live in AppViewModel_<part>.cpp files, and the engine's
// control in model/engine/, whose changes this object publishes.
//
// Change rule: every assignment of a published property goes through
// publish(), which emits objectWillChange() first and then stores the value,
// also when the value is unchanged. Views connect with a queued connection
// and read the values again when they redraw.
//
// Thread rule: touched on the GUI thread only. Background work gets copies of
// what it needs and hands each change back with a queued call guarded by a
// QPointer to this object.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorofwd.h>

#include "model/ApiError.hpp"
#include "model/ApiRecords.hpp"
#include "model/RoutingMode.hpp"
#include "model/engine/EngineController.hpp"

namespace quillvane::app {

class LatencyProbe;
namespace platform {
class SecretStore;
}

// The replaceable collaborators of the view model; an empty member means the
// real one. Tests put fakes here.
struct AppViewModelSeams {
  EngineSeams engine = {};                                       // launch, signals, privileges, root, files
  std::shared_ptr<platform::SecretStore> secretStore = nullptr;  // where the session tokens live
};

class AppViewModel final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AppViewModel)

 public:
  using RoutingMode = app::RoutingMode;
  using NodeId = qint64;

  // Starts signed out, with the disconnected status in the current language.
  explicit AppViewModel(AppViewModelSeams seams = {}, QObject* parent = nullptr);
  ~AppViewModel() override;

  // ---- published properties ----
  Screen screen() const { return m_screen; }
  bool authLoading() const { return m_authLoading; }
  const std::optional<QString>& authError() const { return m_authError; }
  const std::optional<QString>& userEmail() const { return m_userEmail; }
  const std::optional<QString>& userNickname() const { return m_userNickname; }
  const std::optional<QString>& subscriptionStatus() const { return m_subscriptionStatus; }
  const std::optional<QString>& subscriptionPlan() const { return m_subscriptionPlan; }
  const std::optional<QString>& subscriptionExpiry() const { return m_subscriptionExpiry; }
  const QList<NodeInfo>& nodes() const { return m_nodes; }
  const std::optional<NodeInfo>& selectedNode() const { return m_selectedNode; }
  bool nodesLoading() const { return m_nodesLoading; }
  const std::optional<QString>& nodesError() const { return m_nodesError; }
  const QString& psk() const { return m_psk; }
  // Milliseconds per node; -1 means the probe failed or timed out.
  const QHash<NodeId, qint64>& pingResults() const { return m_pingResults; }
  const QHash<NodeId, bool>& pingingNodes() const { return m_pingingNodes; }
  const QString& vpnStatus() const { return m_vpnStatus; }
  bool isConnected() const { return m_isConnected; }
  bool isVpnLoading() const { return m_isVpnLoading; }

  // Unpublished, but the subscription page's address needs it.
  const std::optional<QString>& accessToken() const { return m_accessToken; }

  // The only properties the screens assign.
  void setScreen(Screen screen) { publish(m_screen, screen); }
  void setAuthError(std::optional<QString> error) { publish(m_authError, std::move(error)); }
  void setSelectedNode(std::optional<NodeInfo> node) { publish(m_selectedNode, std::move(node)); }

  // ---- account ----
  // Restores a stored session (both tokens needed) and loads the user data.
  void tryAutoLogin();
  void login(const QString& email, const QString& password);
  // "register" is a C++ keyword. An empty nickname is sent as none.
  void register_(const QString& email, const QString& password, const QString& nickname);
  // Stops a connected tunnel, tells the service, then ends the session.
  void logout();

  // ---- node list ----
  // Fetches the node list and the key; keeps the selected node by id.
  void loadNodes();

  // ---- latency probe ----
  // Probes the node's TCP port off the GUI thread unless a probe of it runs.
  void pingNode(const NodeInfo& node);

  // ---- engine launch, monitoring and stop ----
  // Starts the engine for the selected node; returns at once.
  void vpnConnect();
  // Stops the engine and cleans up after it; returns at once.
  void vpnDisconnect();

  // ---- computed, no state of their own ----
  // The stored mode ("routingMode"; anything but "smart" is safe).
  RoutingMode routingMode() const;
  // The engine program to set up and start, or empty when none is found.
  QString binaryPath() const;

 signals:
  // Sent before every assignment of a published property; no name, no value.
  void objectWillChange();

 private:
  friend struct AppViewModelTestPeer;

  template <typename T, typename V>
  void publish(T& property, V&& value) {
    emit objectWillChange();
    property = std::forward<V>(value);
  }

  // The current language's text for `key` (the key itself when missing).
  static QString statusText(const QString& key);

  // Back to the signed-out state; leaves `screen`, the auth and node-list
  // progress and errors, and the connection alone (the status becomes the
  // disconnected text only when no engine runs, starts or stops).
  void resetState();

  // Account flows (AppViewModel_account.cpp).
  template <typename Reply>
  using TokenRequest = std::function<QCoro::Task<ApiResult<Reply>>(QString accessToken)>;
  // Runs an authorised request; on code 401 refreshes the tokens once and
  // retries once; ends the session when that cannot succeed. When the session
  // it ran for ends while it waits (a sign-out) or a later sign-in replaces
  // it, it fails with the no-session error and changes nothing.
  template <typename Reply>
  QCoro::Task<ApiResult<Reply>> withTokenRefresh(TokenRequest<Reply> request);
  // The failure of a request whose session ended while it ran (see above).
  static bool isNoSessionError(const ApiError& error);
  QCoro::Task<void> loadUserData();
  QCoro::Task<void> completeSignIn(QCoro::Task<ApiResult<AuthResponse>> request, quint64 signIn);
  // Starts a sign-in from the screens: a new session, with its progress shown.
  quint64 beginFormSignIn();
  // Ends the progress shown, unless a later sign-in from the screens owns it.
  void endFormSignIn(quint64 signIn);
  QCoro::Task<void> signOut();
  void applyAuth(const AuthResponse& auth);
  void endSession();
  platform::SecretStore& secrets();

  // Node list (AppViewModel_nodes.cpp).
  QCoro::Task<void> fetchNodes();
  void applyNodes(const NodesResponse& reply);

  // Publishes the engine control's changes (AppViewModel_engine.cpp).
  void showEngineState(EngineState state);
  void showEngineStatus(const QString& key, const QString& detail);

  // Latency probe (AppViewModel_ping.cpp).
  void storePingResult(NodeId id, qint64 milliseconds);

  // Announces a change of one map entry, then makes it.
  template <typename Map, typename K, typename V>
  void publishEntry(Map& map, const K& key, V&& value) {
    emit objectWillChange();
    map.insert(key, std::forward<V>(value));
  }

  std::unique_ptr<LatencyProbe> m_latencyProbe;
  std::shared_ptr<platform::SecretStore> m_secrets;  // made on first use unless injected
  // Counts the sessions begun (each sign-in, manual or automatic) and ended
  // so far. A flow notes it when it starts; when it has changed by the time a
  // reply lands, the reply belongs to a session that is gone or replaced and
  // changes nothing.
  quint64 m_session = 0;
  quint64 m_authLoadingSession = 0;  // the sign-in whose progress authLoading shows

  // ---- stored properties, in declaration order ----
  Screen m_screen = Screen::login;
  bool m_authLoading = false;
  std::optional<QString> m_authError;
  std::optional<QString> m_userEmail;
  std::optional<QString> m_userNickname;
  std::optional<QString> m_accessToken;   // unpublished; set and cleared with m_refreshToken
  std::optional<QString> m_refreshToken;  // unpublished
  std::optional<QString> m_subscriptionStatus;
  std::optional<QString> m_subscriptionPlan;
  std::optional<QString> m_subscriptionExpiry;
  QList<NodeInfo> m_nodes;
  std::optional<NodeInfo> m_selectedNode;
  bool m_nodesLoading = false;
  std::optional<QString> m_nodesError;
  QString m_psk;
  QHash<NodeId, qint64> m_pingResults;
  QHash<NodeId, bool> m_pingingNodes;
  std::optional<QString> m_cachedNodeVersion;  // unpublished
  QString m_vpnStatus = QStringLiteral("Disconnected");
  bool m_isConnected = false;
  bool m_isVpnLoading = false;

  // Last: its jobs are joined before the rest goes.
  std::unique_ptr<EngineController> m_engine;
};

}  // namespace quillvane::app
