#pragma once
#include "platform/durable/primitives.h"

// What a write killed mid-way leaves behind: its file under a temporary name of ours (none ends
// in a script's extension, so the Monitor never takes one for a page). Where such a name
// outlives its writer only if the writer is killed in the instant between giving up the file's
// deletion mark and giving it its final name (Windows), the sweep comes before each copy or
// rewrite into the directory (LeftoverSweep::kBeforeEachWrite). Where a killed rewrite leaves
// its name for good, a whole copy of a page (Linux), the sweep comes once a run, when the
// directory is first watched (kWhenFirstWatched): the watch's first walk lists every directory
// of the tree anyway, and hands each entry it lists to RemoveIfAbandoned (primitives.h), so
// the sweep costs no listing of its own.
namespace plat::durable {

// One pass over the directory: every leftover whose writer is gone is removed, and nothing else.
void RemoveLeftovers(const Place& directory);

}  // namespace plat::durable
