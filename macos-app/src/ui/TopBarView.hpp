// The home screen's fixed top bar: the product title, the language badge,
// the user's avatar letter and the logout button.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace quillvane::app {

class AppViewModel;
class LanguageManager;
class LanguagePickerView;
class SymbolButton;

// The letter in the avatar circle: the first user-perceived character of
// the nickname when there is one (even an empty one), else of the e-mail
// address, else "?", in upper case by the language-independent Unicode
// mapping (which may give two letters, as for "ß").
QString avatarLetter(const std::optional<QString>& nickname, const std::optional<QString>& email);

// The circle with the avatar letter.
class AvatarView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AvatarView)

 public:
  static constexpr int kSide = 32;
  static constexpr qreal kLetterPoints = 13.0;

  explicit AvatarView(QWidget* parent = nullptr);

  const QString& letter() const { return m_letter; }
  void setLetter(const QString& letter);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_letter;
};

class TopBarView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(TopBarView)

 public:
  TopBarView(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

  AvatarView* avatar() const { return m_avatar; }
  SymbolButton* logoutButton() const { return m_logout; }
  LanguagePickerView* languagePicker() const { return m_picker; }
  QString title() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void redraw();

  AppViewModel& m_vm;
  LanguageManager& m_lm;
  QLabel* m_title;
  LanguagePickerView* m_picker;
  AvatarView* m_avatar;
  SymbolButton* m_logout;
};

}  // namespace quillvane::app
