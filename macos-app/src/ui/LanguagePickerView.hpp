// The small language menu in the corners of the top bar and the auth
// screens: a round badge with the current language's flag that opens a menu
// of the four languages, the current one marked with a checkmark.
#pragma once

#include <QToolButton>
#include <QWidget>

#include "i18n/AppLanguage.hpp"

class QLabel;
class QMenu;

namespace quillvane::app {

class LanguageManager;

class LanguagePickerView final : public QToolButton {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LanguagePickerView)

 public:
  static constexpr int kBadgeSide = 36;
  static constexpr qreal kFlagPoints = 20.0;

  explicit LanguagePickerView(LanguageManager& store, QWidget* parent = nullptr);

  // The flag the badge shows now (read from the store).
  QString badgeText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildMenu();

  LanguageManager& m_store;
  QMenu* m_menu;
};

// One row of the language menu: "<flag> <native name>", then, for the current
// language only, a flexible gap and a checkmark. Clicking it or pressing
// Return/Space on it chooses the language.
class LanguageMenuRow final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LanguageMenuRow)

 public:
  LanguageMenuRow(AppLanguage language, bool current, QWidget* parent = nullptr);

  AppLanguage language() const { return m_language; }
  QString text() const;
  bool hasCheckmark() const { return m_checkmark != nullptr; }

 signals:
  void chosen();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  AppLanguage m_language;
  QLabel* m_label;
  QWidget* m_checkmark = nullptr;
};

}  // namespace quillvane::app
