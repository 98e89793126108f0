// Command routing and keyboard behaviour of the main dialog.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "tests/panel/qt/qt_test_support.h"

namespace {

using Calls = std::vector<std::string>;

using PanelDialogRouting = ShownDialog;

TEST_F(PanelDialogRouting, EveryButtonReachesItsOwnCommand) {
  const struct {
    const char* button;
    const char* command;
  } kRoutes[] = {
      {"1004", "OnStart"},         {"1010", "OnStop"},         {"1006", "OnHomePage"},
      {"1005", "OnChooseFolder"},  {"1007", "OnCommonScripts"}, {"1008", "OnAllScripts"},
      {"2", "OnCancel"},
  };
  for (const auto& route : kRoutes) {
    // Clearing before each click ties the recorded call to this button alone, so a button that
    // fires two commands fails as well.
    commands.calls.clear();
    QTest::mouseClick(Child<QPushButton>(route.button), Qt::LeftButton);
    EXPECT_EQ(commands.calls, Calls{route.command}) << route.button;
  }
  // The Close button was among those clicked, but closeOnCancel is unset here, so its command was
  // recorded without closing anything.
  EXPECT_TRUE(dialog.isVisible()) << "the view must leave closing to the commands";
}

TEST_F(PanelDialogRouting, FrameworkOkGoesToOnOk) {
  // QDialog's own accept would hide the dialog; here it must end up as a command and leave the
  // window open.
  dialog.accept();
  EXPECT_EQ(commands.calls, Calls{"OnOk"});
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(PanelDialogRouting, CloseBoxAsksTheCommandsAndClosesOnlyWhenTheyClose) {
  dialog.close();
  EXPECT_EQ(commands.calls, Calls{"OnCancel"});
  EXPECT_TRUE(dialog.isVisible());

  commands.closeOnCancel = &dialog;
  dialog.close();
  // One further entry, not two: closing the dialog from inside OnCancel must not ask the commands
  // again.
  EXPECT_EQ(commands.calls, (Calls{"OnCancel", "OnCancel"}));
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(PanelDialogRouting, CloseButtonClosesThroughTheCommands) {
  commands.closeOnCancel = &dialog;
  QTest::mouseClick(Child<QPushButton>("2"), Qt::LeftButton);
  EXPECT_EQ(commands.calls, Calls{"OnCancel"});
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(PanelDialogRouting, EscapeNeverClosesNorCancels) {
  // With this set, an Escape that reached OnCancel would also hide the dialog, so both checks at
  // the end would notice it.
  commands.closeOnCancel = &dialog;
  for (const char* target : {"1000", "1003", "1010"}) {
    QWidget* widget = Child<QWidget>(target);
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key_Escape);
  }
  // QDialog treats Escape as reject, so the key is also sent straight to the dialog, not just
  // through its children.
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(commands.calls.empty());
  EXPECT_TRUE(dialog.isVisible());
}

TEST_F(PanelDialogRouting, EnterInAnEditBreaksTheLineInsteadOfStarting) {
  auto* edit = Child<QPlainTextEdit>("1003");
  edit->setFocus();
  QTest::keyClicks(edit, "ab");
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClicks(edit, "cd");
  // The keypad's Enter is a different key code from Return and needs its own check. Each of the
  // two breaks the line, and the text is read back with CR LF.
  QTest::keyClick(edit, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(dialog.GetEditText(EditId::kContent), "ab\r\ncd\r\n");
  EXPECT_TRUE(commands.calls.empty());
}

TEST_F(PanelDialogRouting, EnterOutsideTheEditsPressesTheDefaultStartButton) {
  EXPECT_TRUE(Child<QPushButton>("1004")->isDefault());
  // A label does nothing with the key, so it travels up to the dialog, which presses its default
  // button.
  QTest::keyClick(Child<QLabel>("label34"), Qt::Key_Return);
  EXPECT_EQ(commands.calls, Calls{"OnStart"});
}

TEST_F(PanelDialogRouting, TabWalksTheControlsInTemplateOrderAndLeavesEditsAlone) {
  Child<QWidget>("1004")->setFocus();
  std::vector<QString> visited;
  // Seven buttons and three edits take the focus, so ten Tabs lead back to 1004. An edit that
  // accepted Tab as text would hold the focus and gain a character, which the last loop looks for.
  for (int i = 0; i < 10; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget()->objectName());
  }
  EXPECT_EQ(visited, (std::vector<QString>{"1010", "1006", "2", "1000", "1005", "1002", "1007",
                                           "1008", "1003", "1004"}));
  for (const char* edit : {"1000", "1002", "1003"}) {
    EXPECT_TRUE(Child<QPlainTextEdit>(edit)->toPlainText().isEmpty()) << edit;
  }
}

TEST(PanelDialogRun, LoadsBeforeShowingFocusesStartAndReturnsWhenClosed) {
  PanelDialog dialog;
  RecordingCommands commands;
  commands.closeOnCancel = &dialog;
  // Starts as true so that the check also fails if the init command is not called.
  bool visibleAtInit = true;
  commands.onInit = [&] {
    visibleAtInit = dialog.isVisible();
    // Whatever the loading focuses, the dialog opens on its first tab stop.
    dialog.FocusEdit(EditId::kContent);
  };
  dialog.SetCommands(&commands);
  QString focusedWhenShown;
  // Must be armed before Run, which blocks until the dialog closes. The click on Close goes
  // through OnCancel to closeOnCancel, and that lets Run return.
  WhenShown<PanelDialog> answer([&](PanelDialog* shown) {
    EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
    focusedWhenShown = QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                                   : QString();
    QTest::mouseClick(shown->findChild<QPushButton*>("2"), Qt::LeftButton);
  });
  dialog.Run();
  EXPECT_FALSE(visibleAtInit);
  EXPECT_EQ(focusedWhenShown, "1004");
  EXPECT_EQ(commands.calls, (Calls{"OnInitDialog", "OnCancel"}));
  EXPECT_FALSE(dialog.isVisible());
}

TEST(PanelDialogRun, ClosedWhileLoadingNeverShows) {
  PanelDialog dialog;
  RecordingCommands commands;
  commands.onInit = [&] { dialog.CloseDialog(); };
  dialog.SetCommands(&commands);
  // Runs only if Run entered its modal loop, which it must not.
  QTimer::singleShot(0, &dialog, [&] {
    ADD_FAILURE() << "the dialog was shown after it was closed";
    dialog.done(0);
  });
  dialog.Run();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(commands.calls, Calls{"OnInitDialog"});
}

}  // namespace
