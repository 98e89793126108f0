// UpdateFileAtomically: under the one turn of the file's updaters its bytes are read, edited
// and written to a new file that takes the file's place in one rename, so a reader never sees a
// half-written file and two updaters never lose each other's changes.
#include <string>

#include "platform/durable/primitives.h"
#include "platform/file_system.h"

namespace plat {

FileError UpdateFileAtomically(std::u16string_view path,
                               const std::function<bool(std::string* bytes)>& edit,
                               LockWait wait) {
  durable::UpdateTurn turn;
  if (const FileError taken = turn.Take(path, wait); taken != FileError::kNone) return taken;
  FileError result = FileError::kNone;
  for (;;) {
    std::string bytes;
    if ((result = turn.Read(&bytes)) != FileError::kNone) break;
    if (!edit(&bytes)) {
      result = FileError::kOther;
      break;
    }
    // Where an opener holds the rename up, it may have been a writer: read and edit again.
    bool again = false;
    result = turn.Replace(bytes, &again);
    if (!again) break;
  }
  if (result != FileError::kNone) turn.Undo();
  return result;
}

}  // namespace plat
