// Reaching the main dialog without a mouse or without sight: labelled edits, Alt+letter on every
// button, a fixed frame, and message boxes that offer no close box where closing is no answer.
#include <QAccessible>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>

#include "tests/panel/qt/qt_test_support.h"

namespace {

class PanelAccess : public ShownDialog {};

TEST_F(PanelAccess, EditsAreNamedByTheLabelsAboveThem) {
  const struct {
    const char* label;
    const char* edit;
    const char16_t* name;
  } kCases[] = {
      {"label34", "1000", u"需要扫描的目录（每行填写一个目录名）"},
      {"label126", "1002", u"需要扫描的脚本类型，例如， .ASP / .PHP / .ASPX ..."},
      {"label219", "1003", u"需要清除的内容，一行一个；字母区分大小写"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.edit);
    auto* edit = Child<QPlainTextEdit>(c.edit);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(Child<QLabel>(c.label)->buddy(), edit);
    EXPECT_EQ(edit->accessibleName(), QString::fromUtf16(c.name));
    // What a screen reader is handed, not just the property.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf16(c.name));
  }
}

TEST_F(PanelAccess, EveryButtonHasItsOwnAltLetter) {
  const struct {
    const char* button;
    Qt::Key key;
    const char* call;
  } kCases[] = {
      {"1004", Qt::Key_S, "OnStart"},         {"1010", Qt::Key_T, "OnStop"},
      {"1006", Qt::Key_W, "OnHomePage"},      {"2", Qt::Key_C, "OnCancel"},
      {"1005", Qt::Key_D, "OnChooseFolder"},  {"1007", Qt::Key_P, "OnCommonScripts"},
      {"1008", Qt::Key_L, "OnAllScripts"},
  };
  QSet<QKeySequence> seen;
  const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
  for (QPushButton* button : buttons) {
    QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
    EXPECT_FALSE(mnemonic.isEmpty()) << button->objectName().toStdString();
    EXPECT_FALSE(seen.contains(mnemonic)) << button->objectName().toStdString();
    seen.insert(mnemonic);
  }
  EXPECT_EQ(buttons.size(), static_cast<qsizetype>(std::size(kCases)));

  // Typed while an edit has the focus, where the letters matter most.
  Child<QPlainTextEdit>("1003")->setFocus();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.button);
    EXPECT_EQ(QKeySequence::mnemonic(Child<QPushButton>(c.button)->text()),
              QKeySequence(Qt::ALT | c.key));
    commands.calls.clear();
    QTest::keyClick(dialog.windowHandle(), c.key, Qt::AltModifier);
    // A mnemonic presses the button visibly and clicks it a moment later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !commands.calls.empty(); }, 2000));
    EXPECT_EQ(commands.calls, std::vector<std::string>{c.call});
  }
  EXPECT_TRUE(Child<QPlainTextEdit>("1003")->toPlainText().isEmpty());
}

TEST_F(PanelAccess, MainDialogHasAFixedSizeAndNoMaximiseButton) {
  EXPECT_EQ(dialog.minimumSize(), dialog.size());
  EXPECT_EQ(dialog.maximumSize(), dialog.size());
  Qt::WindowFlags flags = dialog.windowFlags();
  // Without CustomizeWindowHint the window manager would add the buttons it likes.
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
}

TEST_F(PanelAccess, OnlyYesNoBoxesLackACloseButton) {
  const struct {
    MessageButtons buttons;
    bool closeButton;
  } kCases[] = {
      {MessageButtons::kOk, true},
      {MessageButtons::kYesNo, false},
      {MessageButtons::kYesNoCancel, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.buttons));
    WhenShown<QMessageBox> answer([&](QMessageBox* box) {
      Qt::WindowFlags flags = box->windowFlags();
      EXPECT_EQ(flags.testFlag(Qt::WindowCloseButtonHint), c.closeButton);
      EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
      if (!c.closeButton) {
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
      }
      QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
    });
    dialog.ShowMessage("确定停止清除文件中指定的内容吗？", MessageIcon::kQuestion, c.buttons);
  }
}

}  // namespace
