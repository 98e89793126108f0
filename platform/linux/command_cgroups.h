#pragma once
#include <cstdint>

// A cgroup of its own for each command the Monitor starts, so that nothing the command starts
// outlives it: unlike a process group, a cgroup cannot be left (setsid leaves the group). Used
// only when the Monitor's own cgroup (v2) was delegated to it (systemd's Delegate=yes); in any
// other cgroup the Monitor makes none, since the manager that owns the tree would not expect it.
namespace plat::host {

// Finds the Monitor's cgroup and whether it was delegated to it. Once, at the start, before any
// thread; false when commands get no cgroup.
bool FindCommandCgroupParent();

// Makes a fresh, empty cgroup for one command: its number, or -1 when there is none to have (not
// delegated, or it could not be made). `directory` gets a descriptor of it (the caller closes
// it), for starting the command right inside.
int64_t MakeCommandCgroup(int* directory);

// Kills everything in cgroup `number`, waits a little for it to go and removes the cgroup.
void EndCommandCgroup(int64_t number);

}  // namespace plat::host
