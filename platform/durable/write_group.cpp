#include "platform/write_group.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/durable/file_checks.h"
#include "platform/durable/leftovers.h"
#include "platform/durable/new_content.h"
#include "platform/durable/primitives.h"
#include "platform/durable/rewrite_in_place.h"

namespace plat {
namespace {

using durable::FileFacts;
using durable::NameFlush;
using durable::NameHolds;
using durable::NewContent;
using durable::NewFile;
using durable::Opening;
using durable::Original;
using durable::Ownership;
using durable::Place;
using durable::Purpose;
using durable::Source;
using durable::SystemError;

BackupError Fill(const durable::OpenFile& out, const durable::OpenFile& in, uint64_t size) {
  const SystemError error = durable::CopyKeepingHoles(out, in.handle(), size);
  if (error == durable::kSourceShrank) return BackupError::kChanged;
  return error == 0 ? BackupError::kNone : durable::BackupErrorOf(error);
}

// For file systems without unnamed files: the copy is made whole under the directory's one
// temporary name, flushed, and named at once where nothing has the name yet. Copies staged
// side by side would share that name, so they go one at a time.
BackupError CopyThroughTemporaryName(const Place& place, const durable::OpenFile& in,
                                     const FileIdentity& expected) {
  static std::mutex& oneAtATime = *new std::mutex;
  std::lock_guard<std::mutex> hold(oneAtATime);
  NewFile out;
  if (const SystemError error = out.CreateUnderTemporaryName(place, Purpose::kCopy)) {
    return durable::BackupErrorOf(error);
  }
  BackupError result = Fill(out.file(), in, expected.size);
  if (result == BackupError::kNone) {
    if (const SystemError error = durable::Flush(out.file())) result = durable::BackupErrorOf(error);
  }
  if (result == BackupError::kNone) result = durable::CheckSource(in, expected);
  if (result == BackupError::kNone) {
    if (const SystemError error = out.GiveName(place, /*replace=*/false)) {
      result = durable::ErrorOfNaming(place, error);
    }
  }
  return result;
}

struct StagedCopy {
  Place place;          // where the name goes, reached without a link
  uint64_t device = 0;  // the file system it lies on
  NewFile data;         // the copy, until it is named
  bool named = false;
  BackupError result = BackupError::kNone;
};

struct StagedRewrite {
  Place place;  // every step works in this one directory
  NewFile data;  // the new content, until it takes the file's name
  FileIdentity expected;
  MetadataNotKept lost;
  SystemError flushError = 0;
  bool inPlace = false;
  std::string content;  // kept only for a rewrite in place, which writes at the commit
  const HeldFile* source = nullptr;  // the same, for a content copied from a held file
  bool finished = false;
};

// Where a killed write can leave a file only for an instant, each write sweeps its directory.
void SweepBeforeWriting(const Place& place) {
  if (durable::WhenLeftoversAreSwept() == durable::LeftoverSweep::kBeforeEachWrite) {
    durable::RemoveLeftovers(place);
  }
}

}  // namespace

struct WriteGroup::Staged {
  // Files are staged side by side: the lists grow under this lock. Entries never move: each
  // holds its files until it is finished.
  std::mutex lock;
  std::deque<StagedCopy> copies;
  std::deque<StagedRewrite> rewrites;
};

WriteGroup::WriteGroup() : staged_(std::make_unique<Staged>()) {}
WriteGroup::~WriteGroup() = default;

size_t WriteGroup::MaxFiles() { return durable::MostFilesPerGroup(); }

BackupError WriteGroup::StageCopy(std::u16string_view source, const FileIdentity& expected,
                                  std::u16string_view target, size_t* id) {
  if (!durable::OnADrive(source)) return BackupError::kOther;
  // The target lies in the backup tree, where a link at any level could redirect the copy.
  StagedCopy staged;
  if (const SystemError error = staged.place.Open(target)) return durable::BackupErrorOf(error);
  if (durable::NamesNoEntry(staged.place, Purpose::kCopy)) return BackupError::kOther;
  if (durable::IsOwnTemporaryName(staged.place, Purpose::kCopy)) return BackupError::kInTheWay;
  SystemError error = 0;
  switch (durable::WhatNameHolds(staged.place, &error)) {
    case NameHolds::kNothing:
      break;
    case NameHolds::kFailed:
      return durable::BackupErrorOf(error);
    case NameHolds::kFile:
      return BackupError::kExists;
    default:
      return BackupError::kInTheWay;
  }

  // The file read, never one a link on the way leads to; the identity checks catch a file
  // replaced since. Closed before any rewrite, whose guard against other writers our own
  // opener would trip.
  Source from;
  if ((error = durable::OpenSource(source, &from)) != 0) {
    return durable::LeadsElsewhere(error) ? BackupError::kChanged : durable::BackupErrorOf(error);
  }
  BackupError result = durable::CheckSource(from.file, expected);
  if (result != BackupError::kNone) return result;

  SweepBeforeWriting(staged.place);
  error = staged.data.Create(staged.place, Purpose::kCopy);
  if (error == 0) {
    result = Fill(staged.data.file(), from.file, expected.size);
    if (result == BackupError::kNone) result = durable::CheckSource(from.file, expected);
  } else if (durable::MakesNoUnnamedFiles(error)) {
    result = CopyThroughTemporaryName(staged.place, from.file, expected);
    staged.named = result == BackupError::kNone;
  } else {
    result = durable::BackupErrorOf(error);
  }
  if (result != BackupError::kNone) return result;
  // Which disk and which folder: the flushes need not look again.
  if ((error = staged.place.Identify(&staged.device)) != 0) return durable::BackupErrorOf(error);
  std::lock_guard<std::mutex> hold(staged_->lock);
  staged_->copies.push_back(std::move(staged));
  *id = staged_->copies.size() - 1;
  return BackupError::kNone;
}

RewriteResult WriteGroup::StageRewrite(std::u16string_view path, std::string_view data,
                                       const FileIdentity& expected, size_t* id) {
  return Stage(path, data, nullptr, expected, id);
}

RewriteResult WriteGroup::StageRewrite(std::u16string_view path, const HeldFile& source,
                                       const FileIdentity& expected, size_t* id) {
  return Stage(path, {}, &source, expected, id);
}

RewriteResult WriteGroup::Stage(std::u16string_view path, std::string_view data,
                                const HeldFile* source, const FileIdentity& expected, size_t* id) {
  // Every step works in this one directory, reached without a link, so the rename lands where
  // the checks looked, however long the path above it is and whatever is renamed above it
  // meanwhile.
  StagedRewrite staged;
  if (const SystemError error = staged.place.Open(path)) {
    return durable::LeadsElsewhere(error) ? RewriteResult::kChanged : RewriteResult::kFailed;
  }
  Original original;
  const RewriteResult open = original.Open(staged.place, Opening::kLook, expected);
  if (open != RewriteResult::kDone) return open;
  if (!original.Writable()) return RewriteResult::kFailed;

  SweepBeforeWriting(staged.place);
  // The new content has no name until it is complete: a Monitor killed before the rename
  // leaves nothing behind. A directory this process may not write is no reason to leave a file
  // it may write.
  switch (durable::CreateOwnedAs(staged.place, original, &staged.data, &staged.lost)) {
    case Ownership::kFailed:
      return RewriteResult::kFailed;
    case Ownership::kNotOurs:
      staged.data.Drop();
      staged.inPlace = true;
      staged.content.assign(data);
      staged.source = source;
      staged.lost = MetadataNotKept();
      break;
    case Ownership::kGiven: {
      const bool written =
          source == nullptr ? durable::WriteAll(staged.data.file(), data)
                            : durable::WriteContent(staged.data.file(), NewContent{data, source});
      if (!written) return RewriteResult::kFailed;
      durable::CarryOverMetadata(original, staged.data, &staged.lost);
      break;
    }
  }
  staged.expected = expected;
  std::lock_guard<std::mutex> hold(staged_->lock);
  staged_->rewrites.push_back(std::move(staged));
  *id = staged_->rewrites.size() - 1;
  return RewriteResult::kDone;
}

void WriteGroup::MakeDurable() {
  std::vector<durable::ToFlush> files;
  std::vector<StagedCopy*> copies;
  std::vector<StagedRewrite*> rewrites;
  for (StagedCopy& copy : staged_->copies) {
    if (copy.result == BackupError::kNone && !copy.named && copy.data.file().IsOpen()) {
      files.push_back({&copy.data.file(), copy.device});
      copies.push_back(&copy);
    }
  }
  for (StagedRewrite& rewrite : staged_->rewrites) {
    if (!rewrite.finished && rewrite.data.file().IsOpen()) {
      // The new content lies in the original's folder, on its file system.
      files.push_back({&rewrite.data.file(), rewrite.expected.device});
      rewrites.push_back(&rewrite);
    }
  }
  const std::vector<SystemError> errors = durable::FlushTogether(files);
  for (size_t i = 0; i < copies.size(); ++i) {
    if (errors[i] != 0) copies[i]->result = durable::BackupErrorOf(errors[i]);
  }
  for (size_t i = 0; i < rewrites.size(); ++i) rewrites[i]->flushError = errors[copies.size() + i];

  // Only a copy that is on disk gets its name.
  for (StagedCopy* copy : copies) {
    if (copy->result != BackupError::kNone) continue;
    if (const SystemError error = copy->data.GiveName(copy->place, /*replace=*/false)) {
      copy->result = durable::ErrorOfNaming(copy->place, error);
    } else {
      copy->named = true;
    }
  }

  // The names reach the disk before any file they keep is replaced.
  NameFlush names;
  std::vector<std::pair<StagedCopy*, size_t>> named;
  for (StagedCopy& copy : staged_->copies) {
    if (copy.result != BackupError::kNone || !copy.named || !copy.place.IsOpen()) continue;
    named.emplace_back(&copy, names.Add(copy.place, std::move(copy.data.file())));
  }
  names.Run();
  for (const auto& [copy, index] : named) {
    if (names.Failed(index)) copy->result = BackupError::kIoError;
  }
  for (StagedCopy& copy : staged_->copies) {
    copy.data.Drop();
    copy.place.Close();
  }
}

BackupError WriteGroup::CopyResult(size_t id) const {
  if (id >= staged_->copies.size()) return BackupError::kOther;
  const StagedCopy& copy = staged_->copies[id];
  return copy.named || copy.result != BackupError::kNone ? copy.result : BackupError::kOther;
}

RewriteResult WriteGroup::Commit(size_t id, MetadataNotKept* notKept,
                                 std::optional<FileIdentity>* left, const BeforeNaming* before) {
  if (left != nullptr) left->reset();
  MetadataNotKept unused;
  if (notKept == nullptr) notKept = &unused;
  *notKept = MetadataNotKept();
  if (id >= staged_->rewrites.size() || staged_->rewrites[id].finished) {
    return RewriteResult::kFailed;
  }
  StagedRewrite& staged = staged_->rewrites[id];
  staged.finished = true;
  const Place place = std::move(staged.place);
  const NewFile temp = std::move(staged.data);  // dropped with what was not renamed
  if (staged.inPlace) {
    const std::string content = std::move(staged.content);
    return durable::RewriteInPlace(place, NewContent{content, staged.source}, staged.expected,
                                   notKept, before);
  }
  if (!temp.file().IsOpen() || staged.flushError != 0) return RewriteResult::kFailed;

  Original original;
  RewriteResult result = original.Open(place, Opening::kReplace, staged.expected);
  if (result == RewriteResult::kDone) result = original.KeepOutOtherWriters(place, staged.expected);
  if (result != RewriteResult::kDone) return result;
  if (!durable::AnnounceComing(before, temp, &staged.expected)) return RewriteResult::kFailed;
  result = durable::ReplaceOriginal(place, original, temp);
  if (result != RewriteResult::kDone) return result;
  *notKept = std::move(staged.lost);
  // The rename moved the status-change time: the new file is taken as it is now.
  FileFacts now;
  if (left != nullptr && durable::FactsOf(temp.file(), &now) == 0) *left = now.identity;
  original.LetGo();
  // The directory is not flushed: after a crash the name shows the old or the new content, both
  // whole, and the cost of a third flush per file is not worth that choice.
  return RewriteResult::kDone;
}

void WriteGroup::Abandon(size_t id) {
  std::lock_guard<std::mutex> hold(staged_->lock);
  if (id >= staged_->rewrites.size()) return;
  StagedRewrite& staged = staged_->rewrites[id];
  staged.finished = true;
  staged.data.Drop();
  staged.place.Close();
  staged.content = std::string();
  staged.source = nullptr;
}

}  // namespace plat
