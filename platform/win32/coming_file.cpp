#include "platform/win32/coming_file.h"

#include "platform/win32/file_identity.h"

namespace plat::win {
namespace {

int64_t NowTicks() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) |
                              now.dwLowDateTime);
}

int64_t WholeSecondsNs(int64_t ns) { return ns - ns % 1000000000; }

}  // namespace

int64_t FileTimeFloorNs() { return WholeSecondsNs(NsSinceEpoch(NowTicks())); }

bool AnnounceComing(const BeforeNaming* before, HANDLE file) {
  if (before == nullptr || !*before) return true;
  const int64_t now = NowTicks();
  FILE_BASIC_INFO stamp{};  // zero times and attributes stay as they are
  stamp.LastWriteTime.QuadPart = now;
  HandleFacts facts;
  if (!SetFileInformationByHandle(file, FileBasicInfo, &stamp, sizeof stamp) ||
      !FactsOf(file, &facts)) {
    return false;
  }
  const FileIdentity& id = facts.identity;
  return (*before)({id.device, id.inode, id.size, WholeSecondsNs(NsSinceEpoch(now))});
}

}  // namespace plat::win
