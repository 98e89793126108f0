#include <string>
#include <vector>

#include "common/base64.h"
#include "common/exe_directory.h"
#include "common/file_access.h"
#include "common/gbk_text.h"
#include "common/integrity.h"
#include "config/list_files.h"
#include "config/settings_file.h"
#include "panel/line_list.h"
#include "panel/message_text.h"
#include "panel/monitor_process.h"
#include "panel/panel_controller.h"
#include "panel/panel_texts.h"
#include "panel/text_file_write.h"

namespace {

constexpr size_t kMaxPathLine = 260;
constexpr size_t kMaxListTextBytes = 8192;
constexpr int32_t kDefaultMinContentLine = 20;
constexpr int32_t kLowestMinContentLine = 5;
constexpr int32_t kHighestMinContentLine = 8192;
constexpr size_t kMaxContentLine = 4096;
constexpr size_t kMaxBase64Bytes = 104857599;
constexpr std::string_view kMonitorArgument = "/FileRep";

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
                             panel_text::kSaveDirectoryInaccessible)) {
    return;
  }
  const std::string directoryListPath = CollapsedPath(exeDirectory + std::string(kDirectoryListFile));
  const std::string scriptListPath = CollapsedPath(exeDirectory + std::string(kScriptListFile));
  const std::string contentListPath = CollapsedPath(exeDirectory + std::string(kContentListFile));

  std::string directories;
  std::vector<std::string> directoryLines;
  size_t count = 0;
  NormalizeLineList(directoryText_, 1, kMaxPathLine, false, true, &directories, &directoryLines,
                    &count);
  if (count == 0) return stop(panel_text::kNoDirectory, EditId::kDirectories);
  if (directories.size() >= kMaxListTextBytes) {
    return stop(panel_text::kDirectoryTextTooLong, EditId::kDirectories);
  }
  for (const std::string& directory : directoryLines) {
    if (!PathExists(directory)) {
      return stop(FormatMessageText(panel_text::kDirectoryMissing, directory),
                  EditId::kDirectories);
    }
  }
  directoryText_ = directories;

  std::string scriptTypes;
  std::vector<std::string> unused;
  NormalizeLineList(scriptTypeText_, 1, kMaxPathLine, true, false, &scriptTypes, &unused, &count);
  if (count == 0) return stop(panel_text::kNoScriptType, EditId::kScriptTypes);
  if (scriptTypes.size() >= kMaxListTextBytes) {
    return stop(panel_text::kScriptTextTooLong, EditId::kScriptTypes);
  }
  scriptTypeText_ = scriptTypes;

  int32_t minContentLine =
      ReadProfileInt(kSettingsSection, "RepLineMinLen", kDefaultMinContentLine, settingsPath_);
  if (minContentLine < kLowestMinContentLine || minContentLine > kHighestMinContentLine) {
    minContentLine = kDefaultMinContentLine;
  }
  std::string content;
  NormalizeLineList(contentText_, static_cast<size_t>(minContentLine), kMaxContentLine, false,
                    false, &content, &unused, &count);
  if (count == 0) {
    return stop(FormatMessageText(panel_text::kNoContentLine, std::to_string(minContentLine)),
                EditId::kContent);
  }
  contentText_ = content;

  std::string integrityValue;
  if (!ComputeIntegrityValue(contentText_, kContentIntegrityName, &integrityValue)) {
    return stop(panel_text::kIntegrityFailed, EditId::kContent);
  }
  std::string encoded;
  if (!Base64Encode(contentText_, &encoded) || encoded.size() >= kMaxBase64Bytes) {
    return stop(panel_text::kBase64Failed, EditId::kContent);
  }

  // The order matters to a Monitor starting meanwhile: it checks the content list against the
  // value, so both are written last and next to each other.
  std::vector<std::string> failedWrites;
  if (!WriteTextFile(clock_, directoryListPath, directoryText_)) {
    failedWrites.push_back(directoryListPath);
  }
  if (!WriteTextFile(clock_, scriptListPath, scriptTypeText_)) {
    failedWrites.push_back(scriptListPath);
  }
  if (!WriteProfileString(kSettingsSection, "RepFileChkVal", integrityValue, settingsPath_)) {
    failedWrites.push_back(settingsPath_);
  }
  if (!WriteTextFile(clock_, contentListPath, encoded)) failedWrites.push_back(contentListPath);
  ShowTexts();
  // A list that was not saved would silently leave the Monitor on the old one.
  for (const std::string& path : failedWrites) {
    view_.ShowMessage(FormatMessageText(panel_text::kSaveFailed, path), MessageIcon::kError,
                      MessageButtons::kOk);
  }

  const std::string monitorPath = OwnMonitorPath(exeDirectory);
  switch (FindMonitorProcess(monitorPath)) {
    case 1:
      if (ReadProfileInt(kSettingsSection, "Running", 0, settingsPath_) == 1) {
        MessageAnswer answer = view_.ShowMessage(panel_text::kMonitorBusy, MessageIcon::kQuestion,
                                                 MessageButtons::kYesNoCancel);
        if (answer == MessageAnswer::kNo) {
          WriteProfileString(kSettingsSection, "Running", "0", settingsPath_);
          TerminateMonitorProcesses(monitorPath);
          view_.ShowMessage(panel_text::kMonitorStopped, MessageIcon::kInformation,
                            MessageButtons::kOk);
        }
        return;
      }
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
  const std::string commandLine = "\"" + monitorPath + "\" " + std::string(kMonitorArgument);
  if (!LaunchCommandLine(commandLine)) {
    view_.ShowMessage(FormatMessageText(panel_text::kLaunchFailed, commandLine),
                      MessageIcon::kQuestion, MessageButtons::kOk);
  }
}
