#include "config/list_rules.h"

#include <cstdint>

#include "common/base64.h"
#include "common/file_access.h"
#include "common/gbk_text.h"
#include "common/integrity.h"
#include "common/message_text.h"
#include "config/line_list.h"
#include "config/list_files.h"
#include "config/list_texts.h"
#include "config/settings_file.h"
#include "config/text_file_write.h"
#include "platform/folder_path.h"

namespace {

constexpr size_t kMaxPathLine = 260;
constexpr size_t kMaxListTextBytes = 8192;
constexpr int32_t kDefaultMinContentLine = 20;
constexpr int32_t kLowestMinContentLine = 5;
constexpr int32_t kHighestMinContentLine = 8192;
constexpr size_t kMaxContentLine = 4096;
constexpr size_t kMaxBase64Bytes = 104857599;

bool Refuse(std::string message, ListKind list, ListRefusal* refusal) {
  refusal->message = std::move(message);
  refusal->list = list;
  return false;
}

// Host paths ("/srv/www") among the directories become their drive form, so the list is saved
// as the Monitor reads it. False with `outside` set to the first one no drive maps.
bool HostPathsToDriveForm(std::vector<std::string>* lines, bool* changed, std::string* outside) {
  *changed = false;
  for (std::string& line : *lines) {
    if (!plat::IsHostPathText(line)) continue;
    std::string drive;
    if (!plat::DrivePathOfHostText(line, &drive)) {
      *outside = line;
      return false;
    }
    line = std::move(drive);
    *changed = true;
  }
  return true;
}

}  // namespace

bool CheckLists(std::string_view directories, std::string_view scriptTypes,
                std::string_view content, std::string_view settingsPath, CheckedLists* lists,
                ListRefusal* refusal) {
  *lists = CheckedLists();
  std::vector<std::string> directoryLines;
  NormalizeLineList(directories, 1, kMaxPathLine, false, true, &lists->directories,
                    &directoryLines, &lists->directoryCount);
  if (lists->directoryCount == 0) {
    return Refuse(std::string(list_text::kNoDirectory), ListKind::kDirectories, refusal);
  }
  bool converted = false;
  std::string outside;
  if (!HostPathsToDriveForm(&directoryLines, &converted, &outside)) {
    return Refuse(FormatMessageText(list_text::kDirectoryOutsideDrives, outside),
                  ListKind::kDirectories, refusal);
  }
  if (converted) {
    // Again through the list rules: a converted line may repeat one typed in drive form.
    std::string joined;
    for (const std::string& line : directoryLines) joined.append(line).append("\r\n");
    NormalizeLineList(joined, 1, kMaxPathLine, false, true, &lists->directories, &directoryLines,
                      &lists->directoryCount);
  }
  if (lists->directories.size() >= kMaxListTextBytes) {
    return Refuse(std::string(list_text::kDirectoryTextTooLong), ListKind::kDirectories, refusal);
  }
  for (const std::string& directory : directoryLines) {
    if (!DirectoryExists(directory)) {
      return Refuse(FormatMessageText(list_text::kDirectoryMissing, directory),
                    ListKind::kDirectories, refusal);
    }
  }

  std::vector<std::string> unused;
  NormalizeLineList(scriptTypes, 1, kMaxPathLine, true, false, &lists->scriptTypes, &unused,
                    &lists->scriptTypeCount);
  if (lists->scriptTypeCount == 0) {
    return Refuse(std::string(list_text::kNoScriptType), ListKind::kScriptTypes, refusal);
  }
  if (lists->scriptTypes.size() >= kMaxListTextBytes) {
    return Refuse(std::string(list_text::kScriptTextTooLong), ListKind::kScriptTypes, refusal);
  }

  int32_t minContentLine =
      ReadProfileInt(kSettingsSection, "RepLineMinLen", kDefaultMinContentLine, settingsPath);
  if (minContentLine < kLowestMinContentLine || minContentLine > kHighestMinContentLine) {
    minContentLine = kDefaultMinContentLine;
  }
  NormalizeLineList(content, static_cast<size_t>(minContentLine), kMaxContentLine, false, false,
                    &lists->content, &unused, &lists->contentLineCount);
  if (lists->contentLineCount == 0) {
    return Refuse(FormatMessageText(list_text::kNoContentLine, std::to_string(minContentLine)),
                  ListKind::kContent, refusal);
  }

  if (!ComputeIntegrityValue(lists->content, kContentIntegrityName, &lists->integrityValue)) {
    return Refuse(std::string(list_text::kIntegrityFailed), ListKind::kContent, refusal);
  }
  if (!Base64Encode(lists->content, &lists->encodedContent) ||
      lists->encodedContent.size() >= kMaxBase64Bytes) {
    return Refuse(std::string(list_text::kBase64Failed), ListKind::kContent, refusal);
  }
  return true;
}

std::vector<std::string> WriteLists(plat::Clock& clock, std::string_view executableDirectory,
                                    std::string_view settingsPath, const CheckedLists& lists) {
  const std::string exeDirectory(executableDirectory);
  const std::string directoryListPath =
      CollapsedPath(exeDirectory + std::string(kDirectoryListFile));
  const std::string scriptListPath = CollapsedPath(exeDirectory + std::string(kScriptListFile));
  const std::string contentListPath = CollapsedPath(exeDirectory + std::string(kContentListFile));

  // The order matters to a Monitor starting meanwhile: it checks the content list against the
  // value, so both are written last and next to each other.
  std::vector<std::string> failedWrites;
  if (!WriteTextFile(clock, directoryListPath, lists.directories)) {
    failedWrites.push_back(directoryListPath);
  }
  if (!WriteTextFile(clock, scriptListPath, lists.scriptTypes)) {
    failedWrites.push_back(scriptListPath);
  }
  if (!WriteProfileString(kSettingsSection, "RepFileChkVal", lists.integrityValue, settingsPath)) {
    failedWrites.emplace_back(settingsPath);
  }
  if (!WriteTextFile(clock, contentListPath, lists.encodedContent)) {
    failedWrites.push_back(contentListPath);
  }
  return failedWrites;
}
