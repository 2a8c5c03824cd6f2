/*
 * Draws the language badge as a round button and fills its drop-down menu with one row widget per
 * language, built at construction and rebuilt after every language change. Each row sits in a
 * QWidgetAction: the row's chosen signal triggers its action, and the action closes the menu and
 * hands the language to the store. The store's change announcement, delivered queued, rebuilds the
 * menu so the checkmark follows the new language, then repaints the badge with the new flag. A row
 * paints the palette's Highlight colour only while it is hovered or focused.
 */
#include "ui/LanguagePickerView.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetAction>

#include "i18n/LanguageManager.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {

// ---- LanguagePickerView ----

LanguagePickerView::LanguagePickerView(LanguageManager& store, QWidget* parent)
    : QToolButton(parent), m_store(store), m_menu(new QMenu(this)) {
  setFixedSize(kBadgeSide, kBadgeSide);
  setAutoRaise(true);  // borderless: the badge alone, no button frame
  // InstantPopup opens the menu on the press itself, with no separate arrow area on the badge.
  setPopupMode(QToolButton::InstantPopup);
  setCursor(Qt::PointingHandCursor);
  setMenu(m_menu);
  // Built here so the menu already has its rows before the first change announcement arrives.
  rebuildMenu();
  // Queued: the switch has finished (language, setting, table) when we redraw.
  connect(&m_store, &LanguageManager::objectWillChange, this,
          [this] {
            rebuildMenu();
            update();
          },
          Qt::QueuedConnection);
}

QString LanguagePickerView::badgeText() const { return flag(m_store.language()); }

void LanguagePickerView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF badge(0, 0, kBadgeSide, kBadgeSide);
  QPainterPath circle;
  circle.addEllipse(badge);
  // The clip keeps the flag's glyph inside the circle, so a wide emoji cannot spill into the
  // badge's square corners.
  painter.setClipPath(circle);
  painter.fillPath(circle, clrBgCard());
  painter.setFont(systemFont(kFlagPoints));
  painter.drawText(badge, Qt::AlignCenter, badgeText());
}

void LanguagePickerView::rebuildMenu() {
  // QMenu::clear deletes the actions the menu owns, and with them their row widgets, so earlier
  // builds do not pile up.
  m_menu->clear();
  const AppLanguage current = m_store.language();
  for (AppLanguage language : kAllLanguages) {
    auto* action = new QWidgetAction(m_menu);
    action->setData(rawValue(language));
    auto* row = new LanguageMenuRow(language, language == current);
    // The row's own text goes on the action too, so the action carries "<flag> <name>" even where
    // only its text is used.
    action->setText(row->text());
    action->setDefaultWidget(row);
    connect(row, &LanguageMenuRow::chosen, action, &QAction::trigger);
    connect(action, &QAction::triggered, this, [this, language] {
      // The menu is closed before the switch; the rebuild that the switch causes comes later,
      // queued.
      m_menu->close();
      m_store.setLanguage(language);
    });
    m_menu->addAction(action);
  }
}

// ---- LanguageMenuRow ----

LanguageMenuRow::LanguageMenuRow(AppLanguage language, bool current, QWidget* parent)
    : QWidget(parent), m_language(language) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
  setObjectName(rawValue(language));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 4, 12, 4);
  m_label = new QLabel(flag(language) + QLatin1Char(' ') + displayName(language), this);
  m_label->setObjectName(QStringLiteral("languageText"));
  // A native name in its own script's family (简体中文 in the Simplified
  // one, 繁體中文 in the Traditional one), whatever the interface language.
  if (const QString family = interfaceFontFamily(language); !family.isEmpty()) {
    QFont font;
    font.setFamilies({family});
    // Only the family is marked as set, so size and weight still come from the label's parents.
    font.setResolveMask(QFont::FamiliesResolved | QFont::FamilyResolved);
    m_label->setFont(font);
  }
  layout->addWidget(m_label, 0, Qt::AlignVCenter);
  if (current) {
    layout->addStretch(1);
    m_checkmark = new CheckmarkIcon(14, this);
    m_checkmark->setObjectName(QStringLiteral("checkmark"));
    layout->addWidget(m_checkmark, 0, Qt::AlignVCenter);
  }
}

QString LanguageMenuRow::text() const { return m_label->text(); }

void LanguageMenuRow::paintEvent(QPaintEvent* /*event*/) {
  // Nothing else is drawn; an idle row shows the menu's own background.
  if (!underMouse() && !hasFocus()) return;
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Highlight));
}

void LanguageMenuRow::mouseReleaseEvent(QMouseEvent* event) {
  // Chosen only on a release inside the row, so pressing and dragging off the row picks nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit chosen();
}

void LanguageMenuRow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: emit chosen(); return;
    // Other keys are passed on unhandled, so the menu's own keys, such as the arrows, still work.
    default: QWidget::keyPressEvent(event);
  }
}

}  // namespace quillvane::app
