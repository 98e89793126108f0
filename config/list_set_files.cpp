#include "config/list_set_files.h"

#include "common/base64.h"
#include "common/file_access.h"
#include "common/gbk_text.h"
#include "common/integrity.h"
#include "config/list_files.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

// Whether the staged content list is the one the stored value was made for.
bool StagedContentCommitted(plat::Clock& clock, std::string_view stagedContent,
                            std::string_view settingsPath) {
  if (!PathExists(stagedContent)) return false;
  std::string encoded, decoded, stored, computed;
  return ReadTextFile(clock, stagedContent, &encoded) && Base64Decode(encoded, &decoded) &&
         ComputeIntegrityValue(decoded, kContentIntegrityName, &computed) &&
         ReadStoredIntegrityValue(settingsPath, &stored) && IntegrityValuesMatch(stored, computed);
}

}  // namespace

ListSetPaths InstalledListPaths(std::string_view executableDirectory) {
  const std::string directory(executableDirectory);
  return {CollapsedPath(directory + std::string(kDirectoryListFile)),
          CollapsedPath(directory + std::string(kScriptListFile)),
          CollapsedPath(directory + std::string(kContentListFile))};
}

std::string StagedListPath(std::string_view listPath) {
  const size_t slash = listPath.rfind('\\');
  const size_t nameAt = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(listPath.substr(0, nameAt)) + "." + std::string(listPath.substr(nameAt)) +
         ".pending";
}

ListSetPaths CurrentListPaths(plat::Clock& clock, std::string_view executableDirectory,
                              std::string_view settingsPath) {
  ListSetPaths paths = InstalledListPaths(executableDirectory);
  if (!StagedContentCommitted(clock, StagedListPath(paths.content), settingsPath)) return paths;
  for (std::string* path : {&paths.directories, &paths.scriptTypes, &paths.content}) {
    const std::string staged = StagedListPath(*path);
    if (PathExists(staged)) *path = staged;
  }
  return paths;
}

void FinishKilledListSave(plat::Clock& clock, std::string_view executableDirectory,
                          std::string_view settingsPath) {
  const ListSetPaths paths = InstalledListPaths(executableDirectory);
  const bool committed =
      StagedContentCommitted(clock, StagedListPath(paths.content), settingsPath);
  // The content list goes last either way: while its staged file is there, the rest of the
  // set is still known to be there too, or already in place.
  for (const std::string* path : {&paths.directories, &paths.scriptTypes, &paths.content}) {
    const std::u16string staged = plat::GbkToWide(StagedListPath(*path));
    if (!committed || !plat::ReplaceFileWith(staged, plat::GbkToWide(*path))) {
      plat::RemoveFile(staged);
    }
  }
}
