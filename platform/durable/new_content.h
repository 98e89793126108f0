#pragma once
#include <cstdint>
#include <string_view>

#include "platform/durable/primitives.h"
#include "platform/held_file.h"

namespace plat::durable {

// The new content of a rewrite: bytes in memory, or a held file copied a piece at a time.
struct NewContent {
  std::string_view bytes;
  const HeldFile* source = nullptr;
  uint64_t size() const { return source != nullptr ? source->identity().size : bytes.size(); }
};

// Writes the content into `file` from its start and cuts the file at its end; a held source
// written to meanwhile fails it.
inline bool WriteContent(const OpenFile& file, const NewContent& content) {
  if (content.source == nullptr) return WriteFromStart(file, content.bytes);
  return CutTo(file, 0) && CopyKeepingHoles(file, content.source->handle(), content.size()) == 0 &&
         content.source->Unchanged();
}

}  // namespace plat::durable
