// Linux primitives of the durability protocols: open files, their reads, writes and flushes,
// and the flush of names.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "platform/linux/durable_native.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/group_flush.h"
#include "platform/linux/sparse_copy.h"

namespace plat::durable {
namespace {

// Descriptors a file of a write group holds at most: the copy's directory and nameless file,
// the rewrite's directory and nameless file.
constexpr size_t kDescriptorsPerFile = 4;
// Left to the rest of the process (watches, logs, the clean command's pipes).
constexpr rlim_t kDescriptorsKept = 256;
constexpr size_t kMostFiles = 256;

int Fd(const OpenFile& file) { return static_cast<int>(file.handle()); }

}  // namespace

BackupError BackupErrorOf(SystemError error) {
  return host::BackupErrorOf(static_cast<int>(error));
}

bool LeadsElsewhere(SystemError error) { return host::PathLeadsElsewhere(static_cast<int>(error)); }

bool IsNameTaken(SystemError error) { return error == EEXIST; }

bool MakesNoUnnamedFiles(SystemError error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

void OpenFile::Close() {
  if (handle_ != -1) close(static_cast<int>(handle_));
  handle_ = -1;
}

SystemError FactsOf(const OpenFile& file, FileFacts* facts) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return static_cast<SystemError>(errno);
  facts->identity = host::IdentityOf(st);
  facts->regular = S_ISREG(st.st_mode);
  return 0;
}

bool WriteAll(const OpenFile& file, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(Fd(file), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool WriteFromStart(const OpenFile& file, std::string_view data) {
  const off_t size = static_cast<off_t>(data.size());
  for (off_t at = 0; !data.empty();) {
    const ssize_t n = pwrite(Fd(file), data.data(), data.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return ftruncate(Fd(file), size) == 0;
}

bool ReadFromStart(const OpenFile& file, size_t size, std::string* bytes) {
  bytes->assign(size, '\0');
  for (size_t got = 0; got < size;) {
    const ssize_t n = pread(Fd(file), bytes->data() + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool CutTo(const OpenFile& file, uint64_t size) {
  return ftruncate(Fd(file), static_cast<off_t>(size)) == 0;
}

SystemError Flush(const OpenFile& file) {
  return fsync(Fd(file)) == 0 ? 0 : static_cast<SystemError>(errno);
}

SystemError CopyKeepingHoles(const OpenFile& out, intptr_t in, uint64_t size) {
  const int error = host::CopyKeepingHoles(Fd(out), static_cast<int>(in), size);
  return error == host::kSourceShrank ? kSourceShrank : static_cast<SystemError>(error);
}

std::vector<SystemError> FlushTogether(const std::vector<ToFlush>& files) {
  std::vector<int> fds;
  std::vector<dev_t> devices;
  for (const ToFlush& file : files) {
    fds.push_back(Fd(*file.file));
    devices.push_back(static_cast<dev_t>(file.device));
  }
  std::vector<int> errors;
  host::FlushTogether(fds, &errors, &devices);
  return std::vector<SystemError>(errors.begin(), errors.end());
}

int64_t FileTimeFloorNs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000;
}

size_t MostFilesPerGroup() {
  // Asked once: the limit is the process's own, set at its start, and every round asks.
  static const size_t most = [] {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= kDescriptorsKept) return size_t{1};
    const rlim_t room = (limit.rlim_cur - kDescriptorsKept) / kDescriptorsPerFile;
    return std::clamp<size_t>(static_cast<size_t>(std::min<rlim_t>(room, kMostFiles)), 1,
                              kMostFiles);
  }();
  return most;
}

// A name lives in its directory: each directory is flushed once, whatever number of names it
// took; the files themselves are on disk already and are let go.
struct NameFlush::Native {
  std::map<std::pair<dev_t, ino_t>, size_t> seen;
  std::vector<int> listings;
  std::vector<dev_t> devices;
  std::vector<int> errors;
  std::vector<long> listingOf;  // per name added: its listing, or -1 when none could be opened
  ~Native() {
    for (const int listing : listings) close(listing);
  }
};

size_t NameFlush::Add(const Place& place, OpenFile file) {
  file.Close();
  if (native_ == nullptr) native_ = std::make_shared<Native>();
  const Place::Native& at = place.native();
  long listing = -1;
  const auto key = std::make_pair(at.device, at.inode);
  const auto known = at.identified ? native_->seen.find(key) : native_->seen.end();
  if (known != native_->seen.end()) {
    listing = static_cast<long>(known->second);
  } else if (const int fd = openat(at.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    listing = static_cast<long>(native_->listings.size());
    if (at.identified) native_->seen.emplace(key, native_->listings.size());
    native_->listings.push_back(fd);
    native_->devices.push_back(at.device);
  }
  native_->listingOf.push_back(listing);
  return native_->listingOf.size() - 1;
}

void NameFlush::Run() {
  if (native_ == nullptr) return;
  host::FlushTogether(native_->listings, &native_->errors, &native_->devices);
}

bool NameFlush::Failed(size_t index) const {
  const long listing = native_->listingOf[index];
  return listing >= 0 && static_cast<size_t>(listing) < native_->errors.size() &&
         native_->errors[static_cast<size_t>(listing)] == EIO;
}

}  // namespace plat::durable
