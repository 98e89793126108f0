/*
 * Loads the saved lists when the dialog opens. The two paths are settled first because the later
 * steps build on them, then the configuration directory is ensured, and then each list is read
 * from its current path, with the installed one as a second try. The two plain lists are only
 * tidied, while the content list is Base64 text that must match the integrity value kept in the
 * settings. The texts gather in members until the last call, which the early returns skip.
 */
#include <string>

#include "common/base64.h"
#include "common/exe_directory.h"
#include "common/gbk_text.h"
#include "common/integrity.h"
#include "common/message_text.h"
#include "config/line_list.h"
#include "config/list_files.h"
#include "config/list_set_files.h"
#include "config/settings_file.h"
#include "panel/panel_controller.h"
#include "panel/panel_texts.h"

namespace {

constexpr size_t kMinContentFileBytes = 3;

}  // namespace

// The lists as they were last saved. Whatever cannot be read leaves its edit empty; only a
// content list that fails its integrity check is reported, because it was damaged or edited
// behind the panel's back.
void PanelController::OnInitDialog() {
  executableDirectory_.clear();
  settingsPath_.clear();
  std::string exeDirectory;
  if (!GetExeDirectory(systemLog_, kPanelProgramName, &exeDirectory)) {
    view_.ShowMessage(panel_text::kExeDirectoryUnknown, MessageIcon::kError, MessageButtons::kOk);
    return;
  }
  executableDirectory_ = exeDirectory;
  settingsPath_ = SettingsFilePath(exeDirectory);

  std::string directory;
  if (!GetExeDirectory(systemLog_, kPanelProgramName, &directory)) {
    view_.ShowMessage(panel_text::kExeDirectoryUnknown, MessageIcon::kError, MessageButtons::kOk);
    return;
  }
  if (!EnsureConfigDirectory(directory, MessageIcon::kError, panel_text::kAccessDirectoryFailed)) {
    return;
  }

  // A save killed after storing its value left some lists under their staged names.
  const ListSetPaths installed = InstalledListPaths(directory);
  const ListSetPaths current = CurrentListPaths(clock_, directory, settingsPath_);
  auto readCurrent = [&](const std::string& path, const std::string& installedPath,
                         std::string* text) {
    // The second read runs only when the two paths differ, so a file that failed is not tried
    // twice.
    return ReadTextFile(clock_, path, text) ||
           (path != installedPath && ReadTextFile(clock_, installedPath, text));
  };
  auto readPlainList = [&](const std::string& path, const std::string& installedPath,
                           std::string* text) {
    if (readCurrent(path, installedPath, text)) {
      CollapseBlankLinesTwice(text);
      text->append("\r\n");
    }
  };
  readPlainList(current.directories, installed.directories, &directoryText_);
  readPlainList(current.scriptTypes, installed.scriptTypes, &scriptTypeText_);

  const std::string contentPath = installed.content;
  std::string encoded;
  contentText_.clear();
  // A content file below 3 bytes or above the list limit is passed over without a message, like
  // one that cannot be read.
  if (readCurrent(current.content, installed.content, &encoded) &&
      encoded.size() >= kMinContentFileBytes &&
      encoded.size() <= kMaxListFileBytes) {
    std::string stored;
    if (!ReadStoredIntegrityValue(settingsPath_, &stored)) stored.clear();
    std::string decoded;
    std::string computed;
    // The chain ends at its first failure, and a bad decoding leads to the same message as a
    // mismatch.
    if (Base64Decode(encoded, &decoded) &&
        ComputeIntegrityValue(decoded, kContentIntegrityName, &computed) &&
        IntegrityValuesMatch(stored, computed)) {
      // This has to follow the check: the integrity value covers the decoded bytes, which
      // collapsing blank lines can change.
      CollapseBlankLinesTwice(&decoded);
      contentText_ = decoded + "\r\n";
    } else {
      view_.ShowMessage(FormatMessageText(panel_text::kContentIntegrityBroken, contentPath),
                        MessageIcon::kError, MessageButtons::kOk);
    }
  }
  ShowTexts();
}
