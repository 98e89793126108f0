#pragma once
#include <QDialog>
#include <array>

#include "panel/panel_commands.h"
#include "panel/panel_view.h"

class QPlainTextEdit;
class QPushButton;

// The Control panel's main dialog: the fixed layout of the Windows template, routing every
// command to PanelCommands and doing nothing on its own beyond showing.
class PanelDialog : public QDialog, public PanelView {
 public:
  PanelDialog();

  void SetCommands(PanelCommands* commands);
  // Lets the commands load the dialog, then runs it modally until CloseDialog.
  int Run();

  std::string GetEditText(EditId edit) override;
  void SetEditText(EditId edit, std::string_view text) override;
  void FocusEdit(EditId edit) override;
  MessageAnswer ShowMessage(std::string_view text, MessageIcon icon,
                            MessageButtons buttons) override;
  FolderChoice ChooseFolder(std::string_view firstDirectory, std::string* path) override;
  void CloseDialog() override;

  // The framework's OK and Cancel commands go to the commands, which decide whether to close.
  void accept() override;
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPlainTextEdit* Edit(EditId edit) const;
  void ShowAbout();

  PanelCommands* commands_ = nullptr;
  QPushButton* startButton_ = nullptr;
  std::array<QPlainTextEdit*, 3> edits_{};  // 1000, 1002, 1003
  bool closed_ = false;
};
