// The PanelView side of the dialog: edit texts between GBK CR LF and the screen, message boxes
// and the folder chooser.
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "tests/panel/qt/qt_test_support.h"

namespace {

using PanelViewEdits = ShownDialog;

// Every case goes through the same widget in turn, so SetEditText also has to replace what the
// case before it left. Where set and got differ, the way back is not a plain echo: each kind of
// line break becomes one LF on screen and one CR LF in the result. In "\r\r\n" the first CR stands
// alone and the second pairs with the LF, which makes two breaks, not three.
TEST_F(PanelViewEdits, GbkLinesShowAsLinesAndComeBackWithCrLf) {
  const struct {
    std::string set;
    const char16_t* shown;
    std::string got;
  } kCases[] = {
      {"", u"", ""},
      {"C:\\www\r\nD:\\网站\\论坛\r\n", u"C:\\www\nD:\\网站\\论坛\n", "C:\\www\r\nD:\\网站\\论坛\r\n"},
      {"一行\n二行", u"一行\n二行", "一行\r\n二行"},             // lone LF
      {"a\rb\r", u"a\nb\n", "a\r\nb\r\n"},                         // lone CR
      {"a\r\n\r\n\r\n", u"a\n\n\n", "a\r\n\r\n\r\n"},             // empty lines kept
      {"\r\r\n", u"\n\n", "\r\n\r\n"},
      {std::string("ab\0cd", 5), u"ab", "ab"},                     // a window text ends at NUL
      {"<a href=\"x\">赌场</a>", u"<a href=\"x\">赌场</a>", "<a href=\"x\">赌场</a>"},
  };
  for (EditId edit : {EditId::kDirectories, EditId::kScriptTypes, EditId::kContent}) {
    // The edits carry their EditId as a decimal object name, the same names the other tests write
    // out, such as "1002" for kScriptTypes. The temporary string lives until the end of this
    // statement, long enough for Child to read it.
    auto* widget = Child<QPlainTextEdit>(std::to_string(static_cast<int>(edit)).c_str());
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.set);
      dialog.SetEditText(edit, c.set);
      EXPECT_EQ(widget->toPlainText(), QString::fromUtf16(c.shown));
      EXPECT_EQ(dialog.GetEditText(edit), c.got);
    }
  }
}

TEST_F(PanelViewEdits, TypedTextGbkCannotSpellBecomesQuestionMarks) {
  auto* edit = Child<QPlainTextEdit>("1002");
  edit->setPlainText(QString::fromUtf16(u".php\nก.asp"));  // Thai is not in GBK
  EXPECT_EQ(dialog.GetEditText(EditId::kScriptTypes), ".php\r\n?.asp");
  // Shift+Enter puts a line separator into the document; it is still one line break.
  edit->moveCursor(QTextCursor::End);
  // The cursor was moved to the end first because setPlainText leaves it at the start, where the
  // new line and the "x" would land before ".php".
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(dialog.GetEditText(EditId::kScriptTypes), ".php\r\n?.asp\r\nx");
}

// Each pass leaves the focus in another edit, so the next one proves that FocusEdit really moves
// it. The ASSERT guards the dereference below it, as focusWidget() is null when nothing in the
// application has the focus.
TEST_F(PanelViewEdits, FocusEditMovesTheKeyboardFocus) {
  for (EditId edit : {EditId::kDirectories, EditId::kScriptTypes, EditId::kContent}) {
    dialog.FocusEdit(edit);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(),
              QString::number(static_cast<int>(edit)));
  }
}

// How a test answers a message box.
enum class Reply { kClickFirst, kClickSecond, kClickThird, kEscape, kCloseBox };

// Compares the whole label, mnemonic included: "是(&Y)" matches but "是" would not. The result is
// null when no button matches, so callers can test for presence with it.
QPushButton* ButtonLabelled(QMessageBox* box, const char16_t* label) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == QString::fromUtf16(label)) return qobject_cast<QPushButton*>(button);
  }
  return nullptr;
}

// ShowMessage blocks until the box is answered, so the answer is armed before the call and runs
// from a timer inside the box's own event loop. It is made anew in each pass, and its destructor
// fails the pass whose box never appeared.
TEST_F(PanelViewEdits, MessageBoxesShowCaptionTextIconAndReturnTheAnswer) {
  // Escape and closing the box count as OK where that is the sole button and as Cancel where there
  // is one. The yes/no rows have clicks only, since such a box ignores both; the next test covers
  // that.
  const struct {
    MessageButtons buttons;
    MessageIcon icon;
    Reply reply;
    MessageAnswer expected;
  } kCases[] = {
      {MessageButtons::kOk, MessageIcon::kError, Reply::kClickFirst, MessageAnswer::kOk},
      {MessageButtons::kOk, MessageIcon::kWarning, Reply::kEscape, MessageAnswer::kOk},
      {MessageButtons::kOk, MessageIcon::kInformation, Reply::kCloseBox, MessageAnswer::kOk},
      {MessageButtons::kYesNo, MessageIcon::kQuestion, Reply::kClickFirst, MessageAnswer::kYes},
      {MessageButtons::kYesNo, MessageIcon::kQuestion, Reply::kClickSecond, MessageAnswer::kNo},
      {MessageButtons::kYesNoCancel, MessageIcon::kWarning, Reply::kClickSecond,
       MessageAnswer::kNo},
      {MessageButtons::kYesNoCancel, MessageIcon::kWarning, Reply::kClickThird,
       MessageAnswer::kCancel},
      {MessageButtons::kYesNoCancel, MessageIcon::kQuestion, Reply::kEscape,
       MessageAnswer::kCancel},
      {MessageButtons::kYesNoCancel, MessageIcon::kQuestion, Reply::kCloseBox,
       MessageAnswer::kCancel},
  };
  // Indexed by the value of MessageButtons, so the rows must keep the enum's order. Within a row
  // the order matters too: the first label is the expected default button, and a Reply picks its
  // button by position.
  const std::vector<const char16_t*> kLabels[] = {
      {u"确定"}, {u"是(&Y)", u"否(&N)"}, {u"是(&Y)", u"否(&N)", u"取消"}};
  // Indexed by the value of MessageIcon, so a change to that enum's order has to be repeated here.
  const QMessageBox::Icon kIcons[] = {QMessageBox::Critical, QMessageBox::Warning,
                                      QMessageBox::Question, QMessageBox::Information};

  for (size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    SCOPED_TRACE(i);
    const auto& labels = kLabels[static_cast<int>(c.buttons)];
    WhenShown<QMessageBox> answer([&](QMessageBox* box) {
      EXPECT_EQ(box->windowTitle(), "panel_qt_tests");
      EXPECT_EQ(box->text(), QString::fromUtf16(u"文件扫描程序“x”未启动！\n\n\n请重试"));
      EXPECT_EQ(box->icon(), kIcons[static_cast<int>(c.icon)]);
      ASSERT_EQ(box->buttons().size(), static_cast<qsizetype>(labels.size()));
      for (const char16_t* label : labels) EXPECT_NE(ButtonLabelled(box, label), nullptr);
      EXPECT_EQ(box->defaultButton(), ButtonLabelled(box, labels.front()));
      switch (c.reply) {
        case Reply::kClickFirst:
        case Reply::kClickSecond:
        case Reply::kClickThird:
          // The three click replies have the values 0 to 2 and serve as positions: kClickThird on
          // a yes/no/cancel box gives labels[2], "取消". They must stay first in Reply. A row asking
          // for a third button of a yes/no box would make at() throw.
          QTest::mouseClick(ButtonLabelled(box, labels.at(static_cast<size_t>(c.reply))),
                            Qt::LeftButton);
          break;
        case Reply::kEscape:
          QTest::keyClick(box, Qt::Key_Escape);
          break;
        case Reply::kCloseBox:
          box->close();
          break;
      }
    });
    // The text goes in with CR LF, while the check above expects bare LF in the box.
    EXPECT_EQ(dialog.ShowMessage("文件扫描程序“x”未启动！\r\n\r\n\r\n请重试", c.icon, c.buttons),
              c.expected);
  }
  EXPECT_TRUE(commands.calls.empty());
}

TEST_F(PanelViewEdits, YesNoBoxCanOnlyBeAnswered) {
  WhenShown<QMessageBox> answer([](QMessageBox* box) {
    QTest::keyClick(box, Qt::Key_Escape);
    box->close();
    // Checked after both attempts and before the click: had either of them ended the box, it would
    // be hidden by now.
    EXPECT_TRUE(box->isVisible());
    QTest::mouseClick(ButtonLabelled(box, u"否(&N)"), Qt::LeftButton);
  });
  EXPECT_EQ(dialog.ShowMessage("确定停止清除文件中指定的内容吗？", MessageIcon::kQuestion,
                               MessageButtons::kYesNo),
            MessageAnswer::kNo);
}

TEST_F(PanelViewEdits, ChooseFolderGivesTheDriveFormPathOrSaysWhyNot) {
  QTemporaryDir temporary(QDir::tempPath() + "/qod-panel-XXXXXX");
  ASSERT_TRUE(temporary.isValid());
  QString chosen = temporary.path() + QString::fromUtf16(u"/网站 目录");
  ASSERT_TRUE(QDir().mkpath(chosen));
  // GBK has no emoji: such a folder has no drive-form path.
  QString unnamed = temporary.path() + QString::fromUtf16(u"/smile\U0001F600");
  ASSERT_TRUE(QDir().mkpath(unnamed));
  // Drive C: is the whole tree when no drive table says otherwise.
  std::string expected = "C:" + temporary.path().toStdString();
  // Turns a path such as /tmp/qod-panel-ab12cd into C:\tmp\qod-panel-ab12cd. The UTF-8 bytes from
  // toStdString equal GBK only while the temporary path is ASCII.
  for (char& c : expected) {
    if (c == '/') c = '\\';
  }

  std::string path = "untouched";
  {
    // The block ends this watcher's life before the next one is made, so each chooser is answered
    // by its own lambda and a chooser that never opened is reported where it was expected.
    WhenShown<QFileDialog> choose([&](QFileDialog* chooser) {
      EXPECT_EQ(chooser->parentWidget(), &dialog);
      EXPECT_EQ(chooser->directory().absolutePath(), "/") << "the root of drive C:";
      chooser->setDirectory(chosen);
      // The call through the base class is still virtual, so QFileDialog's own accept runs.
      static_cast<QDialog*>(chooser)->accept();  // QFileDialog hides its override
    });
    EXPECT_EQ(dialog.ChooseFolder("C:\\www\\site", &path), FolderChoice::kChosen);
    EXPECT_EQ(path, expected + "\\网站 目录");
  }
  {
    WhenShown<QFileDialog> choose([&](QFileDialog* chooser) {
      chooser->setDirectory(unnamed);
      static_cast<QDialog*>(chooser)->accept();
    });
    EXPECT_EQ(dialog.ChooseFolder("", &path), FolderChoice::kNoDrivePath);
    // The path is written even though the choice is refused. The emoji takes two UTF-16 units but
    // must come out as a single question mark.
    EXPECT_EQ(path, temporary.path().toStdString() + "/smile?") << "the folder, for the message";
  }
  WhenShown<QFileDialog> cancel([](QFileDialog* chooser) { chooser->reject(); });
  // The refused choice above wrote to path, so the marker is set again to show that cancelling
  // leaves it alone.
  path = "untouched";
  EXPECT_EQ(dialog.ChooseFolder("", &path), FolderChoice::kCancelled);
  EXPECT_EQ(path, "untouched");
}

}  // namespace
