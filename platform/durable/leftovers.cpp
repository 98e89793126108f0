/*
 * Visits a directory's temporarily named entries; RemoveIfAbandoned decides which of them go.
 */
#include "platform/durable/leftovers.h"

namespace plat::durable {

void RemoveLeftovers(const Place& directory) {
  ForEachTemporaryEntry(directory,
                        [&](const EntryName& name) { RemoveIfAbandoned(directory, name); });
}

}  // namespace plat::durable
