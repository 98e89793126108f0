/*
 * Builds the main window from its template and connects its controls to a PanelCommands object,
 * while offering that object the PanelView calls it needs. Clicks, accept and reject go out
 * through commands_; texts, messages and the closing come back in through the PanelView methods.
 * SetCommands has to run before Run, or the dialog opens unloaded and its buttons do nothing.
 * Controls are found by object name, which is the decimal control ID that BuildFromTemplate gave
 * them.
 */
#include "panel/qt/panel_dialog.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>

#include "panel/dialog_template.h"
#include "panel/qt/about_dialog.h"
#include "panel/qt/app_icon.h"
#include "panel/qt/control_access.h"
#include "panel/qt/dialog_font.h"
#include "panel/qt/gbk_qstring.h"
#include "panel/qt/message_box.h"
#include "panel/qt/template_layout.h"
#include "platform/folder_path.h"

namespace {

// The order is shared with edits_: Edit returns the pointer at the index where the ID is found
// here.
constexpr std::array<EditId, 3> kEdits{EditId::kDirectories, EditId::kScriptTypes,
                                       EditId::kContent};

struct ButtonRoute {
  int id;
  void (*command)(PanelCommands&);
};
// Each ID must belong to a push button of the template, because the constructor connects the
// result of the lookup directly.
constexpr std::array<ButtonRoute, 7> kButtonRoutes{{
    {1004, [](PanelCommands& commands) { commands.OnStart(); }},
    {1010, [](PanelCommands& commands) { commands.OnStop(); }},
    {1006, [](PanelCommands& commands) { commands.OnHomePage(); }},
    {1005, [](PanelCommands& commands) { commands.OnChooseFolder(); }},
    {1007, [](PanelCommands& commands) { commands.OnCommonScripts(); }},
    {1008, [](PanelCommands& commands) { commands.OnAllScripts(); }},
    {2, [](PanelCommands& commands) { commands.OnCancel(); }},
}};

}  // namespace

PanelDialog::PanelDialog()
    : QDialog(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
  QIcon icon = panel_qt::ApplicationIcon();
  setWindowIcon(icon);
  panel_qt::BuildFromTemplate(this, panel_template::MainDialogTemplate(), icon);
  // The template's frame is fixed: no resizing, no maximising.
  setFixedSize(size());
  // Both helpers look controls up by name, so they can run only after the template has been built.
  panel_qt::TieLabelsToEdits(this);
  panel_qt::GiveButtonsMnemonics(this);

  auto* title = findChild<QLabel*>(QStringLiteral("1009"));
  title->setFont(panel_qt::TitleFont());
  int titleHeight = title->fontMetrics().size(0, title->text()).height();
  // The label was sized for the dialog font; the larger title font may need more height, and max
  // keeps it from shrinking.
  title->resize(title->width(), std::max(title->height(), titleHeight));
  for (size_t i = 0; i < kEdits.size(); ++i) {
    edits_[i] = findChild<QPlainTextEdit*>(QString::number(static_cast<int>(kEdits[i])));
  }
  startButton_ = findChild<QPushButton*>(QStringLiteral("1004"));
  for (const ButtonRoute& route : kButtonRoutes) {
    auto* button = findChild<QPushButton*>(QString::number(route.id));
    connect(button, &QPushButton::clicked, this, [this, command = route.command] {
      // Tested at each click, because the constructor runs before SetCommands can.
      if (commands_) command(*commands_);
    });
  }

  // Linux window managers own the title-bar menu, so the About entry lives in the dialog's
  // context menu and on F1.
  auto* about = new QAction(panel_qt::FromGbk(panel_template::kAboutMenuText), this);
  about->setShortcut(QKeySequence(Qt::Key_F1));
  about->setShortcutContext(Qt::WindowShortcut);
  connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
  // Adding the action to the dialog makes F1 work and also puts the entry into the context menu.
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void PanelDialog::SetCommands(PanelCommands* commands) { commands_ = commands; }

int PanelDialog::Run() {
  // Cleared before OnInitDialog, so that a CloseDialog made while loading is noticed below.
  // Without that check exec would show the dialog anyway, since done has no lasting effect on a
  // later exec.
  closed_ = false;
  if (commands_) commands_->OnInitDialog();
  if (closed_) return result();
  startButton_->setFocus();
  return exec();
}

std::string PanelDialog::GetEditText(EditId edit) {
  return panel_qt::LinesToGbk(Edit(edit)->toPlainText());
}

void PanelDialog::SetEditText(EditId edit, std::string_view text) {
  // Replacing the whole text also clears the edit's undo history.
  Edit(edit)->setPlainText(panel_qt::LinesFromGbk(text));
}

void PanelDialog::FocusEdit(EditId edit) { Edit(edit)->setFocus(); }

MessageAnswer PanelDialog::ShowMessage(std::string_view text, MessageIcon icon,
                                       MessageButtons buttons) {
  return panel_qt::ShowMessageBox(this, text, icon, buttons);
}

FolderChoice PanelDialog::ChooseFolder(std::string_view firstDirectory, std::string* path) {
  const QString start = QFile::decodeName(plat::FolderBrowserStart(firstDirectory).c_str());
  // Qt's own chooser is forced, which is the one the translations from InstallQtTranslations apply
  // to.
  QString folder = QFileDialog::getExistingDirectory(
      this, QString(), start, QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (folder.isEmpty()) return FolderChoice::kCancelled;
  // The folder goes out in the file system's encoding; if it has no drive path, the caller gets
  // its name in GBK for a message.
  if (!plat::DrivePathOfFolder(QFile::encodeName(folder).toStdString(), path)) {
    *path = panel_qt::LinesToGbk(folder);
    return FolderChoice::kNoDrivePath;
  }
  return FolderChoice::kChosen;
}

void PanelDialog::CloseDialog() {
  closed_ = true;
  // Calls done and not reject: reject goes to OnCancel, which calls CloseDialog again and would
  // recurse without end.
  done(QDialog::Rejected);
}

void PanelDialog::accept() {
  // The base accept is not called, so the dialog stays open unless OnOk closes it.
  if (commands_) commands_->OnOk();
}

// QDialog sends the window's close request here too, so the close box and the "关闭" button end in
// the same OnCancel.
void PanelDialog::reject() {
  if (commands_) {
    commands_->OnCancel();
  } else {
    QDialog::reject();
  }
}

void PanelDialog::keyPressEvent(QKeyEvent* event) {
  // Escape never closes this dialog; only "关闭" and the window's close command do.
  if (event->matches(QKeySequence::Cancel)) return;
  QDialog::keyPressEvent(event);
}

QPlainTextEdit* PanelDialog::Edit(EditId edit) const {
  for (size_t i = 0; i < kEdits.size(); ++i) {
    if (kEdits[i] == edit) return edits_[i];
  }
  // An ID outside kEdits falls back to the last edit, kContent.
  return edits_.back();
}

void PanelDialog::ShowAbout() {
  // Lives on the stack, which works because exec returns only after the box has closed.
  panel_qt::AboutDialog about(this);
  about.exec();
}
