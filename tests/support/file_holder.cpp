// Opens a file the way another program would and keeps it open for a while, so tests can
// meet a real second process that holds it.
//   file_holder <drive path> <exclusive|read> <milliseconds>
//     through the programs' own sharing rules, for that long;
//   file_holder <drive path> append <text>
//     as an editor or uploader does (no lock, open for writing), until its standard input
//     ends; it then appends <text> through the descriptor it held and closes the file.
// Prints "held" once the file is open.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/code_page.h"
#include "platform/file_system.h"
#include "platform/linux/host_path.h"

namespace {

int HoldForWriting(const char* drivePath, const char* text) {
  std::string host;
  if (!plat::host::ResolveHostPath(plat::GbkToWide(drivePath), &host)) return 1;
  const int fd = open(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  const size_t length = std::strlen(text);
  const bool written = write(fd, text, length) == static_cast<ssize_t>(length);
  return close(fd) == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  if (std::strcmp(argv[2], "append") == 0) return HoldForWriting(argv[1], argv[3]);
  bool exclusive = std::strcmp(argv[2], "exclusive") == 0;
  plat::File file;
  plat::FileError error = plat::OpenFile(
      plat::GbkToWide(argv[1]), exclusive ? plat::Access::kWrite : plat::Access::kRead,
      exclusive ? plat::Share::kNone : plat::Share::kRead, plat::Disposition::kOpenAlways, &file);
  if (error != plat::FileError::kNone) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  usleep(static_cast<useconds_t>(std::atoi(argv[3])) * 1000);
  return 0;
}
