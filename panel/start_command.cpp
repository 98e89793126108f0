/*
 * Turns the panel's edited lists into saved settings and a freshly launched Monitor, as one
 * sequence of steps that each may end early with a message. The lists are checked together before
 * any is written, and written before the Monitor is looked for, so leaving at a later step keeps
 * the new lists. A Monitor marked as running is never replaced in the same pass; an idle one is
 * ended first, then a new one is launched after confirmation.
 */
#include <string>
#include <vector>

#include "common/exe_directory.h"
#include "common/file_access.h"
#include "common/message_text.h"
#include "config/list_rules.h"
#include "config/list_texts.h"
#include "config/setting_values.h"
#include "panel/monitor_process.h"
#include "panel/panel_controller.h"
#include "panel/panel_texts.h"

namespace {

constexpr std::string_view kMonitorArgument = "/FileRep";

EditId EditOf(ListKind list) {
  switch (list) {
    case ListKind::kScriptTypes: return EditId::kScriptTypes;
    case ListKind::kContent: return EditId::kContent;
    case ListKind::kDirectories: break;
  }
  // Directories leave the switch by break and end here, as would a value outside the enum, so each
  // path returns an edit.
  return EditId::kDirectories;
}

}  // namespace

// Saves the three lists (only when all three are valid) and brings a Monitor up with them.
void PanelController::OnStart() {
  TakeEdits();
  auto stop = [&](std::string_view text, EditId focus) {
    view_.ShowMessage(text, MessageIcon::kQuestion, MessageButtons::kOk);
    view_.FocusEdit(focus);
  };

  std::string exeDirectory;
  if (!GetExeDirectory(systemLog_, kPanelProgramName, &exeDirectory)) {
    view_.ShowMessage(panel_text::kStartExeDirectoryUnknown, MessageIcon::kQuestion,
                      MessageButtons::kOk);
    return;
  }
  if (!EnsureConfigDirectory(exeDirectory, MessageIcon::kQuestion,
                             list_text::kSaveDirectoryInaccessible)) {
    return;
  }
  CheckedLists lists;
  ListRefusal refusal;
  if (!CheckLists(directoryText_, scriptTypeText_, contentText_, settingsPath_, &lists,
                  &refusal)) {
    // The refusal names the list at fault, so the focus lands in its edit; nothing has been
    // written yet.
    return stop(refusal.message, EditOf(refusal.list));
  }
  // The members take the checked lists, the same ones handed to WriteLists, before ShowTexts runs.
  directoryText_ = lists.directories;
  scriptTypeText_ = lists.scriptTypes;
  contentText_ = lists.content;

  const std::vector<std::string> failedWrites =
      WriteLists(clock_, exeDirectory, settingsPath_, lists);
  ShowTexts();
  // A list that was not saved would silently leave the Monitor on the old one.
  for (const std::string& path : failedWrites) {
    // A failed write is reported but does not end the start: one message per path, then the
    // Monitor is still looked for.
    view_.ShowMessage(FormatMessageText(list_text::kSaveFailed, path), MessageIcon::kError,
                      MessageButtons::kOk);
  }

  const std::string monitorPath = OwnMonitorPath(exeDirectory);
  switch (FindMonitorProcess(monitorPath)) {
    case 1:
      if (ReadNumberSetting(Setting::kRunning, settingsPath_) == 1) {
        MessageAnswer answer = view_.ShowMessage(panel_text::kMonitorBusy, MessageIcon::kQuestion,
                                                 MessageButtons::kYesNoCancel);
        if (answer == MessageAnswer::kNo) {
          // With the setting at 0, a later start that still finds a process skips this question
          // and ends it directly.
          WriteSetting(Setting::kRunning, "0", settingsPath_);
          TerminateMonitorProcesses(monitorPath);
          view_.ShowMessage(panel_text::kMonitorStopped, MessageIcon::kInformation,
                            MessageButtons::kOk);
        }
        // Every answer ends here, No included, so launching after a stop takes another start
        // command.
        return;
      }
      // This happens before the confirmation below, so declining there leaves no idle Monitor
      // behind.
      TerminateMonitorProcesses(monitorPath);
      break;
    case 2:
      break;
    default:
      view_.ShowMessage(FormatMessageText(panel_text::kProcessListFailed, kMonitorProgramName),
                        MessageIcon::kQuestion, MessageButtons::kOk);
      return;
  }

  if (!PathExists(monitorPath)) {
    view_.ShowMessage(FormatMessageText(panel_text::kMonitorNotFound, monitorPath),
                      MessageIcon::kQuestion, MessageButtons::kOk);
    return;
  }
  if (view_.ShowMessage(panel_text::kConfirmStart, MessageIcon::kQuestion,
                        MessageButtons::kYesNo) != MessageAnswer::kYes) {
    return;
  }
  // The quotes keep a path with spaces in one piece: D:\my tools\m.exe gives "D:\my tools\m.exe"
  // /FileRep.
  const std::string commandLine = "\"" + monitorPath + "\" " + std::string(kMonitorArgument);
  if (!LaunchCommandLine(commandLine)) {
    view_.ShowMessage(FormatMessageText(panel_text::kLaunchFailed, commandLine),
                      MessageIcon::kQuestion, MessageButtons::kOk);
  }
}
