/*
 * Replaces the whole content of a text file through an atomic update and tries again only while
 * the file is held by someone else. Any other error, or an exception, ends in false.
 */
#include "config/text_file_write.h"

#include <string>

#include "common/shared_open.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

bool WriteTextFile(plat::Clock& clock, std::string_view path, std::string_view text) {
  if (path.empty()) return false;
  try {
    const std::string content = text.empty() ? std::string("\r\n") : std::string(text);
    const std::u16string widePath = plat::GbkToWide(path);
    plat::SetArchiveOnlyAttributes(widePath);  // a missing file is fine here
    for (int attempt = 1;; ++attempt) {
      plat::FileError error = plat::UpdateFileAtomically(
          widePath,
          [&](std::string* bytes) {
            *bytes = content;
            return true;
          },
          plat::LockWait::kFail);
      if (error == plat::FileError::kNone) return true;
      // The first try counts too, so the last failed one returns at once without another pause.
      if (error != plat::FileError::kSharingViolation || attempt >= kSharingRetryAttempts) {
        return false;
      }
      clock.SleepMs(kSharingRetryPauseMs);
    }
  } catch (...) {
    return false;
  }
}
