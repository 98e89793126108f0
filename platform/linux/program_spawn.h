#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace plat::host {

// A GBK command line as a program file and its arguments (UTF-8, the first being the file): the
// program item goes through the drive table when it is a Windows path, a bare name stays as it
// is, to be searched on PATH. False for an empty program or a path outside every mapping.
bool CommandLineArguments(std::string_view gbkCommandLine, std::vector<std::string>* args);

enum class SpawnGroup { kOwnSession, kOwnProcessGroup };

// Starts `args[0]` (searched on PATH when it has no slash) with default signal handling and
// nothing blocked, whatever the caller set for itself, and no descriptor of ours beyond 0-2;
// `nullInput` gives it /dev/null as its standard input. 0, or the error number.
int SpawnProgram(std::vector<std::string> args, SpawnGroup group, bool nullInput, pid_t* pid);

// As SpawnProgram with kOwnProcessGroup, the process made right inside the cgroup of the
// directory descriptor `cgroup`, so that it never runs outside it. `*refused` is true, and
// nothing started, when that cgroup would not take it.
int SpawnProgramInCgroup(std::vector<std::string> args, int cgroup, bool nullInput, pid_t* pid,
                         bool* refused);

}  // namespace plat::host
