/*
 * Opens a file, waiting out sharing violations by sleeping between a bounded number of attempts.
 */
#include "common/shared_open.h"

plat::FileError OpenSharedFile(plat::Clock& clock, std::u16string_view path, plat::Access access,
                               plat::Share share, plat::Disposition disposition, plat::File* out) {
  for (int attempt = 0; attempt < kSharingRetryAttempts; ++attempt) {
    plat::FileError result = plat::OpenFile(path, access, share, disposition, out);
    if (result != plat::FileError::kSharingViolation) return result;
    clock.SleepMs(kSharingRetryPauseMs);
  }
  // Reached after 31 violations, with about 3.1 seconds spent in pauses.
  return plat::FileError::kSharingViolation;
}
