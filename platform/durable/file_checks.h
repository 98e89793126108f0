#pragma once
#include "platform/backup_files.h"
#include "platform/durable/primitives.h"
#include "platform/file_rewrite.h"

// The identity checks and error readings every protocol makes the same way.
namespace plat::durable {

// Size, modification time and place: what a rewrite compares (its own metadata changes, made
// after the read, would move the status-change time).
inline bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.size == b.size && a.modifiedNs == b.modifiedNs && a.inode == b.inode &&
         a.device == b.device;
}

// Whether the source is still exactly the file that was read, so a copy holds one version of
// it and never a mix of two.
inline BackupError CheckSource(const OpenFile& source, const FileIdentity& expected) {
  FileFacts facts;
  if (const SystemError error = FactsOf(source, &facts)) return BackupErrorOf(error);
  return facts.regular && SameIdentity(facts.identity, expected) &&
                 facts.identity.changedNs == expected.changedNs
             ? BackupError::kNone
             : BackupError::kChanged;
}

// A name that is already there keeps what it holds: a regular file is the whole copy of an
// earlier call, anything else is in the way.
inline BackupError ErrorOfNaming(const Place& place, SystemError error) {
  if (!IsNameTaken(error)) return BackupErrorOf(error);
  SystemError unused = 0;
  return WhatNameHolds(place, &unused) == NameHolds::kFile ? BackupError::kExists
                                                           : BackupError::kInTheWay;
}

}  // namespace plat::durable
