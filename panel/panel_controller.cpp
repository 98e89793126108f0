/*
 * Moves the texts of the three edits between the dialog and the controller's own strings, and
 * makes sure the configuration directory can be used. TakeEdits and ShowTexts each copy one way,
 * so a changed string stays invisible until ShowTexts runs, and ShowTexts overwrites any typing
 * that TakeEdits has not fetched.
 */
#include "panel/panel_controller.h"

#include "common/directory_path.h"
#include "common/file_access.h"
#include "common/gbk_text.h"
#include "common/message_text.h"
#include "panel/panel_texts.h"

PanelController::PanelController(PanelView& view, plat::Clock& clock, plat::SystemLog& systemLog)
    : view_(view), clock_(clock), systemLog_(systemLog) {}

void PanelController::TakeEdits() {
  directoryText_ = view_.GetEditText(EditId::kDirectories);
  scriptTypeText_ = view_.GetEditText(EditId::kScriptTypes);
  contentText_ = view_.GetEditText(EditId::kContent);
}

void PanelController::ShowTexts() {
  view_.SetEditText(EditId::kDirectories, directoryText_);
  view_.SetEditText(EditId::kScriptTypes, scriptTypeText_);
  view_.SetEditText(EditId::kContent, contentText_);
}

void PanelController::OnOk() {
  // Must come before the close, so that the strings hold what was typed last; OnCancel leaves them
  // as they were.
  TakeEdits();
  view_.CloseDialog();
}

void PanelController::OnCancel() { view_.CloseDialog(); }

bool PanelController::EnsureConfigDirectory(const std::string& exeDirectory, MessageIcon icon,
                                            std::string_view inaccessible) {
  const std::string configDirectory = CollapsedPath(exeDirectory + "\\Config");
  if (!PathExists(configDirectory) && !MakeDirectoryPath(configDirectory)) {
    view_.ShowMessage(FormatMessageText(panel_text::kCreateDirectoryFailed, configDirectory), icon,
                      MessageButtons::kOk);
    return false;
  }
  // Asked again even after a successful creation, so true means the path was really seen to exist.
  if (!PathExists(configDirectory)) {
    view_.ShowMessage(FormatMessageText(inaccessible, configDirectory), icon, MessageButtons::kOk);
    return false;
  }
  return true;
}
