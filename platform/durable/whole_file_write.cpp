/*
 * Copies a held file to a path, either as a new name or over what has it. Both entry points share
 * one routine, in which the copy is filled, checked, flushed and announced before it is named, so
 * the name never shows half a copy.
 */
#include "platform/whole_file_write.h"

#include <utility>

#include "platform/durable/primitives.h"

namespace plat {
namespace {

using durable::Audience;
using durable::NameHolds;
using durable::NewFile;
using durable::Place;
using durable::Purpose;
using durable::SystemError;

NewFileResult Write(std::u16string_view path, const HeldFile& source, bool replace,
                    const BeforeNaming* before) {
  Place place;
  if (place.Open(path) != 0 || durable::NamesNoEntry(place, Purpose::kRestore) ||
      durable::IsOwnTemporaryName(place, Purpose::kRestore)) {
    return NewFileResult::kFailed;
  }
  SystemError error = 0;
  const NameHolds there = durable::WhatNameHolds(place, &error);
  // A failed look does not end the call: without `replace`, GiveName still refuses a name that is
  // taken.
  if (there != NameHolds::kNothing && there != NameHolds::kFailed) {
    if (!replace) return NewFileResult::kExists;
    if (there == NameHolds::kDirectory) return NewFileResult::kFailed;
  }
  const Audience audience = replace ? Audience::kOwnerOnly : Audience::kLikeItsDirectory;
  NewFile out;
  error = out.Create(place, Purpose::kRestore);
  if (durable::MakesNoUnnamedFiles(error)) {
    error = out.CreateUnderTemporaryName(place, Purpose::kRestore);
  }
  // The order matters: Unchanged comes after the copy to catch a source written to meanwhile, and
  // the flush follows FinishAccess so that it covers the access settings too.
  if (error != 0 || !durable::PrepareAccess(out, place, audience) ||
      durable::CopyKeepingHoles(out.file(), source.handle(), source.identity().size) != 0 ||
      !source.Unchanged() || !durable::FinishAccess(out, audience) ||
      durable::Flush(out.file()) != 0 || !durable::AnnounceComing(before, out, nullptr)) {
    return NewFileResult::kFailed;
  }
  error = out.GiveName(place, replace);
  // Something may have taken the name since the look above.
  if (durable::IsNameTaken(error)) return NewFileResult::kExists;
  if (error != 0) return NewFileResult::kFailed;
  durable::NameFlush name;
  name.Add(place, std::move(out.file()));
  name.Run();
  return NewFileResult::kDone;
}

}  // namespace

NewFileResult CreateFileFrom(std::u16string_view path, const HeldFile& source,
                             const BeforeNaming* before) {
  return Write(path, source, /*replace=*/false, before);
}

NewFileResult ReplaceWithPrivateCopy(std::u16string_view path, const HeldFile& source) {
  return Write(path, source, /*replace=*/true, nullptr);
}

}  // namespace plat
