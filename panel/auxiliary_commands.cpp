#include <string>
#include <vector>

#include "common/exe_directory.h"
#include "common/message_text.h"
#include "config/line_list.h"
#include "config/setting_values.h"
#include "panel/home_page.h"
#include "panel/monitor_process.h"
#include "panel/panel_controller.h"
#include "panel/panel_texts.h"

namespace {

constexpr size_t kMaxFolderPath = 260;

}  // namespace

// Asks the Monitor to stop through its run flag; it notices at its next poll and ends its
// watching by itself, so nothing is cut short.
void PanelController::OnStop() {
  switch (FindMonitorProcess(OwnMonitorPath(executableDirectory_))) {
    case 1:
      if (view_.ShowMessage(panel_text::kConfirmStop, MessageIcon::kQuestion,
                            MessageButtons::kYesNo) == MessageAnswer::kYes &&
          !WriteSetting(Setting::kRunning, "0", settingsPath_)) {
        view_.ShowMessage(FormatMessageText(panel_text::kStopFailed, settingsPath_),
                          MessageIcon::kError, MessageButtons::kOk);
      }
      return;
    case 2:
      view_.ShowMessage(panel_text::kMonitorNotRunning, MessageIcon::kQuestion,
                        MessageButtons::kOk);
      return;
    default:
      view_.ShowMessage(FormatMessageText(panel_text::kProcessListFailed, kMonitorProgramName),
                        MessageIcon::kQuestion, MessageButtons::kOk);
      return;
  }
}

// The chosen folder goes on a line of its own after whatever the edit holds now, typed text
// included; the next Start checks it.
void PanelController::OnChooseFolder() {
  std::string text = view_.GetEditText(EditId::kDirectories);
  std::vector<std::string> lines;
  std::string unusedText;
  size_t unusedCount = 0;
  NormalizeLineList(text, 1, kMaxFolderPath, false, true, &unusedText, &lines, &unusedCount);
  std::string folder;
  switch (view_.ChooseFolder(lines.empty() ? std::string() : lines.front(), &folder)) {
    case FolderChoice::kCancelled:
      return;
    case FolderChoice::kNoDrivePath:
      // Not adding it without a word would look like the choice was lost.
      view_.ShowMessage(FormatMessageText(panel_text::kFolderOutsideDrives, folder),
                        MessageIcon::kWarning, MessageButtons::kOk);
      return;
    case FolderChoice::kChosen:
      break;
  }
  if (folder.size() >= kMaxFolderPath) return;
  text += "\r\n" + folder + "\r\n";
  CollapseBlankLinesTwice(&text);
  view_.SetEditText(EditId::kDirectories, text);
  directoryText_ = text;
}

void PanelController::OnCommonScripts() {
  scriptTypeText_ = panel_text::kCommonScriptTypes;
  view_.SetEditText(EditId::kScriptTypes, scriptTypeText_);
}

void PanelController::OnAllScripts() {
  scriptTypeText_ = panel_text::kAllScriptTypes;
  view_.SetEditText(EditId::kScriptTypes, scriptTypeText_);
}

void PanelController::OnHomePage() {
  const std::string commandLine = HomePageCommandLine(settingsPath_);
  if (!commandLine.empty()) LaunchCommandLine(commandLine);
}
