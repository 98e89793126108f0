/*
 * Appends one time-stamped line to a log file under the executable directory, opening and closing
 * the file on each call. WriteLogLine checks its arguments, makes the directory when it is absent,
 * empties an oversized file and then writes; WriteRunLogLine calls it with the fixed run log name
 * and limit. Failure shows only as a return of 0.
 */
#include "monitor/services/run_log.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "common/directory_path.h"
#include "common/file_access.h"
#include "common/gbk_text.h"
#include "common/shared_open.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

constexpr size_t kMaxText = 104857599;
constexpr uint64_t kMinLimit = 1048576;
constexpr uint64_t kMaxLimit = 52428800;

}  // namespace

int WriteLogLine(plat::Clock& clock, std::string_view executableDirectory, std::string_view text,
                 std::string_view subDirectory, std::string_view fileName, uint64_t sizeLimit) {
  if (text.empty() || text.size() > kMaxText || executableDirectory.size() < 4 ||
      executableDirectory.size() > 259 || fileName.empty() || fileName.size() > 259) {
    return 0;
  }
  // A limit out of range falls back to the minimum, not to the nearer bound: 60,000,000 becomes
  // 1,048,576.
  if (sizeLimit < kMinLimit || sizeLimit > kMaxLimit) sizeLimit = kMinLimit;

  std::string directory =
      CollapsedPath(std::string(executableDirectory) + "\\" + std::string(subDirectory));
  // With an empty subDirectory the joined path can end in a backslash. A length of 260 is let in
  // here because losing that backslash brings it to the 259 accepted below.
  if (!directory.empty() && directory.back() == '\\' && directory.size() >= 3 &&
      directory.size() <= 260) {
    directory.pop_back();
  }
  if (directory.empty() || directory.size() > 259) return 0;
  if (!PathExists(directory)) {
    MakeDirectoryPath(directory);
    if (!PathExists(directory)) return 0;
  }
  std::string path = CollapsedPath(std::string(executableDirectory) + "\\" +
                               std::string(subDirectory) + "\\" + std::string(fileName));
  if (path.empty() || path.size() > 259) return 0;

  plat::File file;
  if (OpenSharedFile(clock, plat::GbkToWide(path), plat::Access::kWrite, plat::Share::kNone,
                     plat::Disposition::kOpenAlways, &file) != plat::FileError::kNone) {
    return 0;
  }
  uint64_t length = 0;
  // Tested before the append, so the file can pass the limit by one line and is emptied on the
  // next call.
  if (file.Size(&length) && length > sizeLimit) file.Truncate(0);

  std::string line;
  std::tm local{};
  char stamp[128];
  // When the local time cannot be had, the line is still written, without a stamp.
  if (clock.LocalTime(clock.Now(), &local) &&
      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S - ", &local) > 0) {
    line = stamp;
  }
  line.append(text);
  line += "\r\n";
  int result = 0;
  if (file.SeekToEnd() && line.size() <= kMaxText) result = file.Write(line.data(), line.size()) ? 1 : 0;
  file.Close();
  return result;
}

int WriteRunLogLine(plat::Clock& clock, std::string_view executableDirectory,
                    std::string_view text) {
  return WriteLogLine(clock, executableDirectory, text, "", kRunLogFileName, kRunLogLimit);
}
