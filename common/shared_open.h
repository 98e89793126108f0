#pragma once
#include <string_view>

#include "platform/clock.h"
#include "platform/file_system.h"

inline constexpr int kSharingRetryAttempts = 31;
inline constexpr unsigned kSharingRetryPauseMs = 100;

// Opens a file shared with the other program: a sharing violation is retried, at most 31
// attempts 100 ms apart (each failed attempt is followed by its pause); any other failure ends
// at once.
plat::FileError OpenSharedFile(plat::Clock& clock, std::u16string_view path, plat::Access access,
                               plat::Share share, plat::Disposition disposition, plat::File* out);
