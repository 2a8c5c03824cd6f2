/*
 * Lays out the top bar in one fixed-height row: the title, a stretch, the language picker, the
 * avatar and a logout symbol button, all over the deep background. redraw runs once at
 * construction and is handed to redrawOnChange; it refreshes the avatar's letter from the nickname
 * or email and the logout tooltip in the current language. A click on logout calls the view
 * model's logout directly.
 */
#include "ui/TopBarView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "ui/Buttons.hpp"
#include "ui/LanguagePickerView.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {

namespace {
// The product name: the same in every language, not a string-table entry.
constexpr auto kProductTitle = "Quillvane";
constexpr qreal kTitlePoints = 17.0;
constexpr qreal kLogoutPoints = 15.0;

// The first boundary after the start ends the first cluster, so a flag or an accented letter made
// of several code units stays whole; if no boundary is found, the whole text is used.
QString firstGrapheme(const QString& text) {
  if (text.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  const qsizetype end = finder.toNextBoundary();
  return text.left(end > 0 ? end : text.size());
}
}  // namespace

QString avatarLetter(const std::optional<QString>& nickname, const std::optional<QString>& email) {
  // A present nickname wins even when empty, which gives an empty letter; "?" is used only when
  // both the nickname and the email are absent.
  const QString source = nickname ? *nickname : email ? *email : QStringLiteral("?");
  // QString::toUpper applies the full, locale-free Unicode mapping.
  return firstGrapheme(source).toUpper();
}

// ---- AvatarView ----

AvatarView::AvatarView(QWidget* parent) : QWidget(parent) {
  setFixedSize(kSide, kSide);
  // Set once here; paintEvent draws the letter with this font.
  setFont(systemFont(kLetterPoints, QFont::Bold));
}

void AvatarView::setLetter(const QString& letter) {
  // An unchanged letter schedules no repaint.
  if (letter == m_letter) return;
  m_letter = letter;
  update();
}

void AvatarView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QPainterPath circle;
  // The circle fills the whole square widget.
  circle.addEllipse(QRectF(0, 0, kSide, kSide));
  painter.fillPath(circle, clrPrimaryDim());
  painter.setPen(Qt::white);
  painter.setFont(font());
  painter.drawText(QRectF(0, 0, kSide, kSide), Qt::AlignCenter, m_letter);
}

// ---- TopBarView ----

TopBarView::TopBarView(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_lm(lm) {
  setObjectName(QStringLiteral("TopBarView"));
  // A fixed vertical policy holds the bar at the height its layout asks for.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(10);

  m_title = textLabel(kTitlePoints, QFont::Bold, clrTextPrimary(), this);
  // Set once and not translated, so redraw leaves it alone.
  m_title->setText(QString::fromLatin1(kProductTitle));
  row->addWidget(m_title, 0, Qt::AlignVCenter);
  row->addStretch(1);

  m_picker = new LanguagePickerView(lm, this);
  row->addWidget(m_picker, 0, Qt::AlignVCenter);

  m_avatar = new AvatarView(this);
  row->addWidget(m_avatar, 0, Qt::AlignVCenter);

  m_logout = new SymbolButton(Symbol::rectanglePortraitAndArrowRight, kLogoutPoints, clrTextSecondary(), this);
  m_logout->setObjectName(QStringLiteral("logoutButton"));
  // The view model is reached through `this`, which owns the button and so outlives the
  // connection.
  connect(m_logout, &QAbstractButton::clicked, this, [this] { m_vm.logout(); });
  row->addWidget(m_logout, 0, Qt::AlignVCenter);

  redrawOnChange(*this, &m_vm, &m_lm, [this] { redraw(); });
  redraw();
}

QString TopBarView::title() const { return m_title->text(); }

void TopBarView::redraw() {
  m_avatar->setLetter(avatarLetter(m_vm.userNickname(), m_vm.userEmail()));
  m_logout->setToolTip(m_lm.t(QStringLiteral("logout")));
}

// A plain widget paints no background of its own, so the whole rect is filled on each paint.
void TopBarView::paintEvent(QPaintEvent* /*event*/) { QPainter(this).fillRect(rect(), clrBgDeep()); }

}  // namespace quillvane::app
