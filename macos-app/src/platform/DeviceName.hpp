// The computer's user-visible name: on macOS the localized computer name, on
// Linux the pretty host name, else the host name. No value when the system
// gives none.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillvane::app::platform {

std::optional<QString> localizedHostName();

// Reads PRETTY_HOSTNAME from the text of /etc/machine-info (an environment-
// style file: KEY=value, the value optionally quoted).
std::optional<QString> prettyHostNameFromMachineInfo(const QByteArray& text);

}  // namespace quillvane::app::platform
