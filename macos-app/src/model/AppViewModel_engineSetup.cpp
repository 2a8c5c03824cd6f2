// Engine location, routing mode and privilege set-up of the view model. They
// use none of its stored state; the set-up functions block and are called
// from the connect task's background thread.
#include "model/AppViewModel.hpp"
#include "model/EngineLocator.hpp"
#include "platform/PrivilegeSetup.hpp"

namespace quillvane::app {

AppViewModel::RoutingMode AppViewModel::routingMode() const { return storedRoutingMode(); }

QString AppViewModel::binaryPath() const { return findEngineBinary(); }

bool AppViewModel::checkPrivilegesInstalled(const QString& binary) const { return m_privileges->isInstalled(binary); }

bool AppViewModel::doInstallPrivileges(const QString& binary) const { return m_privileges->install(binary); }

ScriptResult AppViewModel::runAppleScript(const QString& script) const { return m_privileges->runScript(script); }

}  // namespace quillvane::app
