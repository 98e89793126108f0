/*
 * Shows a modal QMessageBox with its own button labels and turns the button pressed into a
 * MessageAnswer. ShowMessageBox records each button with its answer as it adds it, runs the box,
 * then looks the clicked button up in that list. AnswerRequiredBox serves all three button sets,
 * but blocks closing only once setMustAnswer has been called.
 */
#include "panel/qt/message_box.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

#include "panel/qt/gbk_qstring.h"

namespace panel_qt {
namespace {

// QMessageBox makes a No button the escape button on its own; a Yes/No box must refuse both
// Escape and the close box instead.
class AnswerRequiredBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;
  void setMustAnswer(bool mustAnswer) { mustAnswer_ = mustAnswer; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Swallowed here, before the base class can turn Escape into a press of the No button.
    if (mustAnswer_ && event->matches(QKeySequence::Cancel)) return;
    QMessageBox::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (mustAnswer_) {
      // An ignored close event leaves the box open, which covers close requests that arrive by
      // other ways than a title-bar button.
      event->ignore();
      return;
    }
    QMessageBox::closeEvent(event);
  }

 private:
  bool mustAnswer_ = false;
};

QMessageBox::Icon BoxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kError:
      return QMessageBox::Critical;
    case MessageIcon::kWarning:
      return QMessageBox::Warning;
    case MessageIcon::kQuestion:
      return QMessageBox::Question;
    case MessageIcon::kInformation:
      break;
  }
  return QMessageBox::Information;
}

}  // namespace

QString ApplicationName() {
  // Only the last suffix is dropped, so "a.b.exe" gives "a.b".
  return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

MessageAnswer ShowMessageBox(QWidget* owner, std::string_view gbkText, MessageIcon icon,
                             MessageButtons buttons) {
  AnswerRequiredBox box(BoxIcon(icon), ApplicationName(), LinesFromGbk(gbkText),
                        QMessageBox::NoButton, owner);
  // The texts can contain paths, which must not be read as rich text if they happen to look like
  // markup.
  box.setTextFormat(Qt::PlainText);

  struct Choice {
    QPushButton* button;
    MessageAnswer answer;
  };
  std::vector<Choice> choices;
  auto add = [&](const char* gbkLabel, QMessageBox::ButtonRole role, MessageAnswer answer) {
    choices.push_back({box.addButton(FromGbk(gbkLabel), role), answer});
    // The button is handed back so that the caller can make it the escape button.
    return choices.back().button;
  };
  MessageAnswer closed = MessageAnswer::kOk;
  switch (buttons) {
    case MessageButtons::kOk:
      // With an escape button set, Escape and the close box count as a click on it, so the lookup
      // below finds its answer.
      box.setEscapeButton(add("确定", QMessageBox::AcceptRole, MessageAnswer::kOk));
      break;
    case MessageButtons::kYesNo:
      add("是(&Y)", QMessageBox::YesRole, MessageAnswer::kYes);
      add("否(&N)", QMessageBox::NoRole, MessageAnswer::kNo);
      box.setMustAnswer(true);
      // Closing is no answer here, so the window manager is asked for no close box at all.
      box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
      closed = MessageAnswer::kNo;
      break;
    case MessageButtons::kYesNoCancel:
      add("是(&Y)", QMessageBox::YesRole, MessageAnswer::kYes);
      add("否(&N)", QMessageBox::NoRole, MessageAnswer::kNo);
      box.setEscapeButton(add("取消", QMessageBox::RejectRole, MessageAnswer::kCancel));
      closed = MessageAnswer::kCancel;
      break;
  }
  // The first button added takes Enter, which means OK or Yes.
  box.setDefaultButton(choices.front().button);
  box.exec();

  for (const Choice& choice : choices) {
    if (box.clickedButton() == choice.button) return choice.answer;
  }
  // Reached when no listed button was clicked; a Yes/No box then counts as No, the answer that
  // agrees to nothing.
  return closed;
}

}  // namespace panel_qt
