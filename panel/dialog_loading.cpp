/*
 * Fills the panel's edits when the dialog opens, from list files under the executable directory.
 * That directory is resolved first because the settings path and each list path are built from it;
 * a failure there, or in preparing the config directory, returns before ShowTexts. The two plain
 * lists only have their blank lines collapsed, while the content list is Base64 and is accepted
 * only when its integrity value matches the one in the settings file.
 */
#include <string>

#include "common/base64.h"
#include "common/exe_directory.h"
#include "common/gbk_text.h"
#include "common/integrity.h"
#include "common/message_text.h"
#include "config/line_list.h"
#include "config/list_files.h"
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
  // Cleared first, so that a failed lookup leaves both paths empty instead of holding earlier
  // ones.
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

  auto readPlainList = [&](std::string_view file, std::string* text) {
    if (ReadTextFile(clock_, CollapsedPath(directory + std::string(file)), text)) {
      CollapseBlankLinesTwice(text);
      text->append("\r\n");
    }
  };
  readPlainList(kDirectoryListFile, &directoryText_);
  readPlainList(kScriptListFile, &scriptTypeText_);

  const std::string contentPath = CollapsedPath(directory + std::string(kContentListFile));
  std::string encoded;
  contentText_.clear();
  // A content file that is unreadable, under 3 bytes or over the size limit counts as no list: the
  // text stays empty and no message appears.
  if (ReadTextFile(clock_, contentPath, &encoded) && encoded.size() >= kMinContentFileBytes &&
      encoded.size() <= kMaxListFileBytes) {
    std::string stored;
    if (!ReadStoredIntegrityValue(settingsPath_, &stored)) stored.clear();
    std::string decoded;
    std::string computed;
    if (Base64Decode(encoded, &decoded) &&
        ComputeIntegrityValue(decoded, kContentIntegrityName, &computed) &&
        IntegrityValuesMatch(stored, computed)) {
      // Collapsing has to wait until after the match, because the integrity value is computed over
      // the decoded text as it was stored.
      CollapseBlankLinesTwice(&decoded);
      contentText_ = decoded + "\r\n";
    } else {
      view_.ShowMessage(FormatMessageText(panel_text::kContentIntegrityBroken, contentPath),
                        MessageIcon::kError, MessageButtons::kOk);
    }
  }
  ShowTexts();
}
