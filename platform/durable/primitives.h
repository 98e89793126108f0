#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/backup_files.h"
#include "platform/file_rewrite.h"
#include "platform/file_system.h"
#include "platform/held_file.h"

// What the durability protocols of platform/durable/ are written over. Each backend implements
// these (platform/linux/durable_*.cpp, platform/win32/durable_*.cpp) and none of the protocols:
// where the systems differ, the difference stays inside a primitive. Paths are drive-form long
// paths; no primitive follows a link below the drive root.
namespace plat::durable {

// A failure as the system reported it: an errno, or a Win32 error code. 0: none.
using SystemError = uint32_t;

BackupError BackupErrorOf(SystemError error);
// The path no longer leads to the file: it is gone, or a link took a name on the way.
bool LeadsElsewhere(SystemError error);
// The name asked for is taken.
bool IsNameTaken(SystemError error);
// The file system makes no file without a name (Windows always makes one).
bool MakesNoUnnamedFiles(SystemError error);

// An open file: a descriptor, or a Windows HANDLE; -1 when none.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(intptr_t handle) : handle_(handle) {}
  OpenFile(OpenFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { Close(); }

  bool IsOpen() const { return handle_ != -1; }
  intptr_t handle() const { return handle_; }
  intptr_t Release() { return std::exchange(handle_, -1); }
  void Close();

 private:
  intptr_t handle_ = -1;
};

struct FileFacts {
  FileIdentity identity;
  bool regular = false;  // no directory, link, device or the like
};
SystemError FactsOf(const OpenFile& file, FileFacts* facts);

// Writes all of `data` at the file's position.
bool WriteAll(const OpenFile& file, std::string_view data);
// `data` from the file's start, the file cut where it ends.
bool WriteFromStart(const OpenFile& file, std::string_view data);
// The first `size` bytes of the file.
bool ReadFromStart(const OpenFile& file, size_t size, std::string* bytes);
bool CutTo(const OpenFile& file, uint64_t size);
// Data and metadata of the one file on disk. 0 or the error.
SystemError Flush(const OpenFile& file);

// What CopyKeepingHoles returns when the source ended before `size`: it shrank under the copy.
inline constexpr SystemError kSourceShrank = 0xffffffff;
// Copies the first `size` bytes of `in` (an open file's handle) into `out`, which is empty or is
// cut to `size` at the end. Holes stay holes where the file system keeps them, so the copy of a
// sparse file takes no more of the disk than the file does. 0, kSourceShrank or the error.
SystemError CopyKeepingHoles(const OpenFile& out, intptr_t in, uint64_t size);

// A file to flush, and the file system it lies on where that is known (a flush of many files
// may go per file system).
struct ToFlush {
  const OpenFile* file = nullptr;
  uint64_t device = 0;
};
// Flushes every file to disk together, as cheaply as the system allows; for each, 0 or the
// error its flush reported.
std::vector<SystemError> FlushTogether(const std::vector<ToFlush>& files);

// Now, in whole seconds: neither time of a file written from now on lies before it.
int64_t FileTimeFloorNs();

// How many files (a copy and a new content each) one write group may hold.
size_t MostFilesPerGroup();

// A directory reached from the drive root without following a link, held so that what was
// checked in it stays what its names lead to, and one name in it.
class Place {
 public:
  // The directory that holds `path`'s last name, and that name. 0 or the error.
  SystemError Open(std::u16string_view path);
  bool IsOpen() const { return native_ != nullptr; }
  void Close() { native_.reset(); }
  // What a flush of names needs to know of the directory, asked while it is surely there; the
  // file system it lies on goes to `*device`.
  SystemError Identify(uint64_t* device);

  struct Native;  // the backend's own: a descriptor and a name, or the pinned levels and a name
  Native& native() const { return *native_; }
  // A directory the backend opened its own way.
  void Adopt(std::shared_ptr<Native> native) { native_ = std::move(native); }

 private:
  std::shared_ptr<Native> native_;
};


enum class NameHolds {
  kNothing,
  kFailed,     // the look failed (`*error`)
  kFile,       // a regular file
  kDirectory,  // a real directory, or what cannot even be asked: nothing can take its name
  kOther,      // a link, a device, a pipe...
};
// What the place's name holds, a link not followed.
NameHolds WhatNameHolds(const Place& place, SystemError* error);

// What a file under no name is made for; the temporary names and what is kept differ.
enum class Purpose { kCopy, kRewrite, kRestore };
// The name is no entry a file for `purpose` can take ("." as a trailing separator gives it).
bool NamesNoEntry(const Place& place, Purpose purpose);
// The place's name is one of the temporary names `purpose` uses, refused before anything is
// written (a backend may refuse it later, where the name is used at all).
bool IsOwnTemporaryName(const Place& place, Purpose purpose);

// A path names a place on a drive.
bool OnADrive(std::u16string_view path);

// The file a backup is copied from, opened as ReadRegularFile opens one; `parent` holds the
// directories above it where the backend pins them.
struct Source {
  Place parent;
  OpenFile file;
};
SystemError OpenSource(std::u16string_view path, Source* source);

// A new file before its name: without one (Linux), or under a temporary name marked for
// deletion at its last close (Windows), so a process killed at any moment leaves nothing;
// where the file system makes neither, under the directory's one temporary name of its purpose,
// which the file gives up when it is dropped unnamed.
class NewFile {
 public:
  // Made in the place's directory for `purpose`; `index`: the file index of the file it
  // replaces, where it has one. A file system without unnamed files: MakesNoUnnamedFiles.
  SystemError Create(const Place& place, Purpose purpose, uint64_t index = 0);
  // Where the file system makes no unnamed file: under the temporary name of `purpose`, a
  // leftover of a write cut short removed first; a place named so is in the way.
  SystemError CreateUnderTemporaryName(const Place& place, Purpose purpose);
  const OpenFile& file() const { return file_; }
  OpenFile& file() { return file_; }
  // Gives the file, whole and on disk, the place's name: only where nothing has it, or over
  // what has it. 0 or the error.
  SystemError GiveName(const Place& place, bool replace);
  // Dropped without a name: nothing of it stays.
  void Drop();

  struct Native;  // a temporary name in use
  NewFile() = default;
  NewFile(NewFile&&) noexcept = default;
  NewFile& operator=(NewFile&& other) noexcept {
    if (this != &other) {
      Drop();
      file_ = std::move(other.file_);
      native_ = std::move(other.native_);
    }
    return *this;
  }
  ~NewFile() { Drop(); }

 private:
  OpenFile file_;
  std::shared_ptr<Native> native_;
};

// A file of our own beside the place, for what a rewrite in place may have to put back, gone
// with its last close: in the place's directory where that may be written, else in the
// system's temporary directory. `index`: the file index of the file rewritten.
OpenFile CreateScratch(const Place& place, uint64_t index);

// Who may open a file made to be restored.
enum class Audience {
  kLikeItsDirectory,  // owner and group those of the directory it goes into, read for all
  kOwnerOnly,         // private to the process's user
};
// Before its content: what has to be set while the file is new.
bool PrepareAccess(NewFile& file, const Place& place, Audience audience);
// After its content, before the flush.
bool FinishAccess(NewFile& file, Audience audience);

// Tells `before` what `file` (whole, never written again) is about to be under its name. True
// also when there is no hook. `replaced`: the identity of the file it replaces, if any.
bool AnnounceComing(const BeforeNaming* before, const NewFile& file,
                    const FileIdentity* replaced);

// Makes names just given reach the disk before anything relies on them.
class NameFlush {
 public:
  // `file` was just named in `place`; the flush keeps of the two what it needs. The index
  // Failed takes.
  size_t Add(const Place& place, OpenFile file);
  void Run();
  // The disk reported a write error for that name.
  bool Failed(size_t index) const;

  struct Native;

 private:
  std::shared_ptr<Native> native_;
};

// How the file to be replaced is opened.
enum class Opening {
  kLook,          // for a rewrite being staged: its metadata are taken over
  kReplace,       // for the last checks before a rename over it
  kWriteInPlace,  // to write into it
};

// The file a rewrite replaces, open and checked.
class Original {
 public:
  // Opens the place's name, never through a link, and checks it is the regular file `expected`
  // describes. kDone; kChanged: no longer that file; kBusy: another opener keeps us out;
  // kFailed: anything else.
  RewriteResult Open(const Place& place, Opening how, const FileIdentity& expected);
  // Some writer may write it at all: a file nobody may write stays as it is, also for a
  // privileged Monitor.
  bool Writable() const;
  const OpenFile& file() const;
  // From here on, until the original is let go, no other process writes it. kDone; kBusy:
  // another process has it open to write; kChanged: it is no longer the file read.
  RewriteResult KeepOutOtherWriters(const Place& place, const FileIdentity& expected);
  // A rewrite in place: what the file has before it is written, and what it lost afterwards.
  void NoteMetadata();
  void NoteLostMetadata(MetadataNotKept* notKept);
  // After the rename over it: the file replaced is of no more use.
  void LetGo();

  struct Native;
  Native& native() const { return *native_; }

 private:
  std::shared_ptr<Native> native_;
};

enum class Ownership {
  kGiven,     // the new file has the original's owner (and what goes with it)
  kNotOurs,   // the process may not give it, or may not make a file here: write in place
  kFailed,
};
// Makes the new content's file for `original`, with its owner; what of the owner's company
// (an access list) could not be given is noted in `lost`.
Ownership CreateOwnedAs(const Place& place, const Original& original, NewFile* file,
                        MetadataNotKept* lost);
// The rest of what the new content takes over from the original, after its content.
void CarryOverMetadata(const Original& original, const NewFile& file, MetadataNotKept* lost);
// Puts the new content in the original's place in one step, with a last look that no other
// writer came meanwhile. kDone; kBusy; kFailed.
RewriteResult ReplaceOriginal(const Place& place, Original& original, const NewFile& file);

// The turn of one updater of a small file (UpdateFileAtomically): no other updater of ours
// reads or writes it until the turn ends.
class UpdateTurn {
 public:
  // Finds the file the path names, a link followed, and waits for its turn (kWait) or ends at
  // once (kFail: kSharingViolation); what killed updaters left goes. kNone or the failure.
  FileError Take(std::u16string_view path, LockWait wait);
  // The file's bytes now; empty where it did not exist.
  FileError Read(std::string* bytes);
  // Puts `bytes` in the file's place. `*again`: another opener held the rename up and the file
  // is to be read and edited once more.
  FileError Replace(const std::string& bytes, bool* again);
  // The update failed: a file it made goes again.
  void Undo();

  struct Native;

 private:
  std::shared_ptr<Native> native_;
};

// A name in a directory as its backend spells it.
struct EntryName;
// The entries of the place's directory that carry a temporary name of ours (directories and
// links never).
void ForEachTemporaryEntry(const Place& directory,
                           const std::function<void(const EntryName&)>& visit);
// Removes the entry when it is the leftover of a write of ours whose writer is gone; true when
// it went. Any name may be handed over: one still being written, or none of ours, stays.
bool RemoveIfAbandoned(const Place& directory, const EntryName& name);

// When leftovers of killed writes are swept (leftovers.h).
enum class LeftoverSweep { kBeforeEachWrite, kWhenFirstWatched };
LeftoverSweep WhenLeftoversAreSwept();

}  // namespace plat::durable
