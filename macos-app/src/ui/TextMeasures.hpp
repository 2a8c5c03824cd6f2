// How the forms count and compare what a user typed: by user-perceived
// characters and by Unicode canonical equivalence, never by code units.
#pragma once

#include <QString>

namespace quillvane::app {

// The number of user-perceived characters (extended grapheme clusters): one
// emoji, one flag or one letter with its combining marks counts as one.
qsizetype graphemeCount(const QString& text);

// Equal under Unicode canonical equivalence: a precomposed accented letter
// equals its decomposed spelling.
bool canonicallyEqual(const QString& a, const QString& b);

}  // namespace quillvane::app
