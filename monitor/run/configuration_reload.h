#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "monitor/cleaning/pattern_removal.h"
#include "monitor/intake/watch_table.h"
#include "monitor/run/program_state.h"
#include "monitor/services/clean_commands.h"
#include "monitor/services/monitor_services.h"
#include "platform/directory_watch.h"

// What the watching threads work from beside the program state; a reload replaces it.
struct WatchingSetup {
  std::unique_ptr<const CleaningPatterns> patterns;
  // The runner of OnCleanCommand (made when no command is set as well: it then runs nothing).
  std::unique_ptr<CleanCommandRunner> commands;
  // The runner of the command in force before the last reload that changed it: what it has
  // queued is still run. Ended at the next such reload, or at the stop.
  std::unique_ptr<CleanCommandRunner> retiredCommands;
};

// The threads' side of a reload. `pause` returns once no thread of the watching runs (the
// worker after the files it holds, the reader between two packets); `resume` starts them again
// on what is in force by then. The change tables, the retry list and the handled files are the
// program's, so what was queued before the pause is still there after it.
struct WatchingPause {
  std::function<void()> pause;
  std::function<void()> resume;
};

// A hang-up as the Monitor takes it (the platform's onHangUp): while watching, a reload is
// asked for (several before it is taken make one); before the watching and during its stop
// nothing. True when it is a stop request instead: during a one-shot verb or at the closing
// prompt, whose terminal has gone.
bool MeetHangUp(MonitorProgram& program);

// Reads the settings file and the three lists again, into the second configuration, and checks
// them as the start-up does. When they cannot be watched the old configuration stays in force,
// and the console, the run log and the journal say why (reload_refused). Otherwise the new
// patterns are built while the threads go on, directories added to the list are opened, then
// with the threads paused the new configuration is put in force, the watches of directories no
// longer listed are closed and those of unchanged entries kept open; a catch-up pass is asked
// for when a watch was opened anew, replacement logs older than AutoDelFmLog days are deleted
// as at the start, and the console, the run log and the journal say it is done
// (reloaded). A service manager is told RELOADING=1 at the start and READY=1 at the end, either
// way. True when the new configuration is in force.
bool ReloadConfiguration(MonitorServices& services, MonitorProgram& program,
                         plat::ChangePort& port, WatchingSetup& setup, const WatchingPause& threads);

// Takes every packet the port holds now and queues again, in their order, all but those that
// name one of `closed`: records whose watches were just closed while no reader ran, which are
// freed next and so must not be named by a packet the reader takes later.
void DropPacketsOf(plat::ChangePort& port,
                   const std::vector<std::unique_ptr<WatchRecord>>& closed);
