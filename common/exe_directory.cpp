/*
 * Derives the running program's directory from its module path: the path is cut at the last
 * backslash, checked for a drive form, stripped of the long-path prefix and given one closing
 * backslash. The output is emptied first and filled only on success. An unreadable path or one of
 * unfit length is logged, while the later refusals return 0 silently.
 */
#include "common/exe_directory.h"

#include <string>

#include "common/event_log.h"
#include "common/gbk_text.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/module_path.h"
#include "platform/program_file.h"

namespace {

constexpr size_t kMaxPath = 260;

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool StartsInDriveForm(std::string_view path) {
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && path[2] == '\\') return true;
  return path.size() >= 7 && path.substr(0, 4) == "\\\\?\\" && IsDriveLetter(path[4]) &&
         path[5] == ':' && path[6] == '\\';
}

}  // namespace

std::string ProgramFileName(std::string_view programName) {
  return std::string(programName) + std::string(plat::ExecutableSuffix());
}

int GetExeDirectory(plat::SystemLog& log, std::string_view programName, std::string* directory) {
  directory->clear();
  std::string modulePath;
  if (!plat::ReadModulePath(&modulePath)) {
    ReportToEventLog(log, programName,
                     "函数 GetModuleFileName(NULL, szPathBuff, sizeof(szPathBuff)) 失败！",
                     kEventModulePathFailure);
    return 0;
  }
  if (modulePath.size() < 4 || modulePath.size() >= kMaxPath) {
    ReportToEventLog(log, programName,
                     "函数 GetModuleFileName(NULL, szPathBuff, sizeof(szPathBuff)) 失败 - 2！",
                     kEventModulePathFailure);
    return 0;
  }
  // Searches by whole characters, since a plain byte search could cut inside a GBK character whose
  // second byte equals a backslash.
  size_t slash = GbkFindLast(modulePath, '\\');
  if (slash == std::string::npos || slash == 0 || slash > kMaxPath - 1) return 0;
  std::string remainder = modulePath.substr(0, slash);
  // A program directly in a drive's root ends here: "C:\a.exe" is cut to "C:", which is too short
  // for the drive form.
  if (!StartsInDriveForm(remainder)) return 0;
  if (remainder.size() < 4 || remainder.size() > kMaxPath - 1) return 0;

  RemoveAll(&remainder, "\\\\?\\");
  // For example "\\?\C:\qod" has become "C:\qod" and now becomes "C:\qod\".
  remainder = CollapsedPath(remainder + '\\');
  if (remainder.size() < 4 || remainder.size() > kMaxPath - 1 || remainder[1] != ':' ||
      remainder[2] != '\\') {
    return 0;
  }
  *directory = std::move(remainder);
  return 1;
}
