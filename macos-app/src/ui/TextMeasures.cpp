/*
 * Counts text by walking grapheme boundaries with QTextBoundaryFinder, and compares two strings by
 * decomposing both to Unicode form D; identical strings skip the normalization.
 */
#include "ui/TextMeasures.hpp"

#include <QTextBoundaryFinder>

namespace quillvane::app {

qsizetype graphemeCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (finder.toNextBoundary() != -1) ++count;
  return count;
}

bool canonicallyEqual(const QString& a, const QString& b) {
  if (a == b) return true;
  return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

}  // namespace quillvane::app
