#pragma once
#include <string_view>

#include "platform/clock.h"

// Copies the untouched file to X:\__repfile_backup\<date>\<its path from the drive root>; the
// first copy of a day stays. Failures are silent.
void MakeBackupCopy(plat::Clock& clock, std::u16string_view longPath);
// Creates every missing directory level above the file of a long path. 1 or 0.
int MakeLongDirectoryPath(plat::Clock& clock, std::u16string_view longPath);
// 1 a file (or anything that is not a directory, a link included), 2 a directory, 3 nothing
// there, 4 a level above missing, 0 any other error or an unusable path.
int ProbeLongPath(std::u16string_view longPath);
