// The language menu under the offscreen platform: order, texts, the one
// checkmark, and choosing an item.
#include <QApplication>
#include <QMenu>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "../support/LanguageTestPeer.hpp"
#include "../support/TestSettings.hpp"
#include "ui/LanguagePickerView.hpp"

namespace quillvane::app {
namespace {

// One menu item as read back: raw is the action's data, text and checkmark come from its row
// widget.
struct MenuRowView {
  QString raw;
  QString text;
  bool checkmark;
};

// Each menu action must be a widget action holding a LanguageMenuRow; any other item is recorded
// as a failure and left out, so the count checks that follow fail as well.
std::vector<MenuRowView> menuRows(const LanguagePickerView& picker) {
  std::vector<MenuRowView> rows;
  for (QAction* action : picker.menu()->actions()) {
    auto* widgetAction = qobject_cast<QWidgetAction*>(action);
    auto* row = widgetAction ? qobject_cast<LanguageMenuRow*>(widgetAction->defaultWidget()) : nullptr;
    if (row == nullptr) {
      ADD_FAILURE() << "menu item without a language row";
      continue;
    }
    rows.push_back({action->data().toString(), row->text(), row->hasCheckmark()});
  }
  return rows;
}

class LanguagePickerViewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::clearSettings(); }
};

TEST_F(LanguagePickerViewTest, MenuListsTheLanguagesInOrderWithOneCheckmark) {
  struct Case {
    const char* stored;  // nullptr: nothing stored
    const char* checkedRaw;
    const char* badge;
  };
  // With nothing stored the checkmark falls on English; each stored value must check its own row,
  // and both Chinese settings expect the same badge.
  const Case cases[] = {
      {nullptr, "en", "\U0001F1FA\U0001F1F8"},
      {"zh-TW", "zh-TW", "\U0001F1E8\U0001F1F3"},
      {"zh-CN", "zh-CN", "\U0001F1E8\U0001F1F3"},
      {"ru", "ru", "\U0001F1F7\U0001F1FA"},
  };
  // The menu keeps this order whatever language is stored.
  const char* expectedRaw[] = {"en", "zh-CN", "zh-TW", "ru"};
  const char* expectedText[] = {"\U0001F1FA\U0001F1F8 English", "\U0001F1E8\U0001F1F3 简体中文",
                                "\U0001F1E8\U0001F1F3 繁體中文", "\U0001F1F7\U0001F1FA Русский"};
  for (const Case& c : cases) {
    // Settings are cleared again per case so the previous case's stored language cannot carry
    // over; the test relies on a new manager taking up what is stored.
    test::clearSettings();
    if (c.stored) test::storeSetting(QStringLiteral("appLanguage"), QString::fromUtf8(c.stored));
    auto lm = LanguageManagerTestPeer::make();
    LanguagePickerView picker(*lm);
    EXPECT_EQ(picker.size(), QSize(36, 36));
    EXPECT_EQ(picker.badgeText().toUtf8(), QByteArray(c.badge));
    const auto rows = menuRows(picker);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].raw, QString::fromUtf8(expectedRaw[i]));
      EXPECT_EQ(rows[i].text.toUtf8(), QByteArray(expectedText[i]));
      EXPECT_EQ(rows[i].checkmark, rows[i].raw == QString::fromUtf8(c.checkedRaw))
          << "stored " << (c.stored ? c.stored : "(nothing)") << ", row " << expectedRaw[i];
    }
  }
}

TEST_F(LanguagePickerViewTest, ChoosingAnItemSwitchesStoresAndMovesTheCheckmark) {
  auto lm = LanguageManagerTestPeer::make();
  LanguagePickerView picker(*lm);
  picker.show();
  // Index 3 is Russian by the fixed order checked above.
  QAction* russian = picker.menu()->actions().at(3);
  russian->trigger();
  EXPECT_EQ(lm->language(), AppLanguage::ru);
  EXPECT_EQ(test::storedSetting(QStringLiteral("appLanguage")).toString(), QStringLiteral("ru"));
  // Rows are read again only after the events, since the checkmark moves with the redraw.
  QApplication::processEvents();  // the picker redraws after the whole switch
  const auto rows = menuRows(picker);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_FALSE(rows[0].checkmark);
  EXPECT_TRUE(rows[3].checkmark);
  EXPECT_EQ(picker.badgeText(), flag(AppLanguage::ru));
  const QImage shot = picker.grab().toImage();
  // The picture keeps the 36 by 36 size in device pixels, for example 72 by 72 at a ratio of 2.
  EXPECT_EQ(shot.size(), QSize(36, 36) * shot.devicePixelRatio());
}

TEST_F(LanguagePickerViewTest, ClickingARowChoosesItsLanguage) {
  auto lm = LanguageManagerTestPeer::make();
  LanguagePickerView picker(*lm);
  auto* action = qobject_cast<QWidgetAction*>(picker.menu()->actions().at(1));
  ASSERT_NE(action, nullptr);
  auto* row = qobject_cast<LanguageMenuRow*>(action->defaultWidget());
  ASSERT_NE(row, nullptr);
  // Emitting the row's signal directly, without triggering the action, must still choose the
  // language; index 1 is simplified Chinese.
  emit row->chosen();
  EXPECT_EQ(lm->language(), AppLanguage::zhCN);
}

// Saves the badge and the open menu when QV_SCREENSHOT_DIR names a directory.
TEST_F(LanguagePickerViewTest, Screenshots) {
  const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "set QV_SCREENSHOT_DIR to save screenshots";
  test::storeSetting(QStringLiteral("appLanguage"), QStringLiteral("zh-TW"));
  auto lm = LanguageManagerTestPeer::make();
  LanguagePickerView picker(*lm);
  picker.show();
  // The menu opens at y 40, just below the 36-pixel badge, and the events are processed so it is
  // laid out before it is grabbed.
  picker.menu()->popup(QPoint(0, 40));
  QApplication::processEvents();
  EXPECT_TRUE(picker.grab().save(dir + QStringLiteral("/language-badge.png")));
  EXPECT_TRUE(picker.menu()->grab().save(dir + QStringLiteral("/language-menu.png")));
  // Closing the menu keeps an open popup from outliving the test.
  picker.menu()->close();
}

}  // namespace
}  // namespace quillvane::app
