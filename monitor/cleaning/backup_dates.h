#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

// The dated folders of the backup tree are named YYYY-MM-DD after the local day of the copy.

// The day number (days since 1970-01-01) of a folder name that is exactly YYYY-MM-DD and a real
// date (1 <= year); false for anything else ("2026-02-30", "2026-1-05", "2026-01-05x").
bool ParseBackupDate(std::string_view text, int64_t* day);
// Today's local date as the clock says: its folder name and day number. False when the clock's
// time cannot be converted.
bool BackupToday(plat::Clock& clock, std::string* text, int64_t* day);
