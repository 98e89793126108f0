#include "config/list_rules.h"

#include <cstdint>

#include "common/base64.h"
#include "common/file_access.h"
#include "common/gbk_text.h"
#include "common/integrity.h"
#include "common/message_text.h"
#include "config/line_list.h"
#include "config/list_files.h"
#include "config/list_set_files.h"
#include "config/list_texts.h"
#include "config/setting_values.h"
#include "config/text_file_write.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/folder_path.h"

namespace {

constexpr size_t kMaxPathLine = 260;
constexpr size_t kMaxListTextBytes = 8192;
constexpr size_t kMaxContentLine = 4096;
constexpr size_t kMaxBase64Bytes = 104857599;

// Returns false in every case, so a check can fill the refusal and leave CheckLists in one
// statement.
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
    // The result goes into a separate string so that `line` still holds the typed path if it has
    // to be reported. Lines before a failing one have already been rewritten by then, so the
    // vector is of no use after a false.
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

  const uint32_t minContentLine = ReadNumberSetting(Setting::kRepLineMinLen, settingsPath);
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
  FinishKilledListSave(clock, executableDirectory, settingsPath);
  const ListSetPaths paths = InstalledListPaths(executableDirectory);
  struct List {
    const std::string& path;
    const std::string& text;
    bool failed = false;
  };
  List set[] = {{paths.directories, lists.directories},
                {paths.scriptTypes, lists.scriptTypes},
                {paths.content, lists.encodedContent}};

  // Each list complete under its staged name first (list_set_files.h); a list whose own name
  // holds something else than a file cannot take its place.
  for (List& list : set) {
    const plat::FileKind kind = plat::QueryFileKind(plat::GbkToWide(list.path));
    list.failed = (kind != plat::FileKind::kRegular && kind != plat::FileKind::kMissing) ||
                  !WriteTextFile(clock, StagedListPath(list.path), list.text);
  }
  // The new set takes over here, and only with its content list: a content list that could not
  // be staged leaves the old value standing beside the old content list.
  const bool valueTried = !set[2].failed;
  const bool valueStored =
      valueTried && WriteSetting(Setting::kRepFileChkVal, lists.integrityValue, settingsPath);
  for (List& list : set) {
    const bool place = !list.failed && (&list != &set[2] || valueStored);
    const std::u16string staged = plat::GbkToWide(StagedListPath(list.path));
    if (!place || !plat::ReplaceFileWith(staged, plat::GbkToWide(list.path))) {
      list.failed = list.failed || place;
      plat::RemoveFile(staged);
    }
  }

  std::vector<std::string> failedWrites;
  if (set[0].failed) failedWrites.push_back(set[0].path);
  if (set[1].failed) failedWrites.push_back(set[1].path);
  if (valueTried && !valueStored) failedWrites.emplace_back(settingsPath);
  if (set[2].failed) failedWrites.push_back(set[2].path);
  return failedWrites;
}
