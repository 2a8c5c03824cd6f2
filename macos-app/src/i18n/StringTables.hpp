// The four key-to-text tables of the interface. Every table holds the same
// keys; each is built once, on first use, and never changes afterwards.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "i18n/AppLanguage.hpp"

namespace quillvane::app {

using StringTable = QHash<QString, QString>;

const StringTable& englishStrings();
const StringTable& zhCNStrings();
const StringTable& zhTWStrings();
const StringTable& ruStrings();

// The table of one language.
const StringTable& stringTable(AppLanguage language);

// The keys in the order of the built-in lists.
QStringList stringTableKeys();

// `format` with its "%@" placeholder replaced by `argument`, inserted
// verbatim: a "%" inside the argument stays as it is.
QString fillFormat(const QString& format, const QString& argument);

}  // namespace quillvane::app
