#pragma once
#include <string_view>

#include "config/monitor_configuration.h"
#include "monitor/intake/change_tables.h"
#include "monitor/services/statistics.h"

// The rename marker of another product's renames; a name whose extension carries it is never
// queued.
inline constexpr std::u16string_view kRenameMarker = u"_[[This_File_ReName_By_qodFileMon]]";

// What classification reads and writes.
struct IntakeContext {
  const MonitorConfiguration& config;
  Statistics& statistics;
  HandledFileTable& handled;
  ChangeEventTable& events;
};

// Decides whether a change of `name` below `directory` is a script file to clean and queues
// it. 0 = arguments rejected, 1 = ignored, 2 = handed to the change-event table.
int ClassifyChangeEvent(IntakeContext& context, std::u16string_view directory,
                        std::u16string_view name, const char* actionLabel, int exists);
// The rules of a change by name alone: a listed script extension, no rename marker, outside the
// excluded directories. `fullPath` receives `name` joined to `directory`.
bool IsListedScriptFile(const MonitorConfiguration& config, std::u16string_view directory,
                        std::u16string_view name, std::u16string* fullPath);
// True when the full path lies in a directory excluded by the built-in table or, after it, the
// user's exclusion list.
bool IsExcludedPath(const MonitorConfiguration& config, std::u16string_view fullPath);
// Whole-text match: "?" any one character, "*" any run, everything else exact.
int MatchWildcard(std::u16string_view pattern, std::u16string_view text);
