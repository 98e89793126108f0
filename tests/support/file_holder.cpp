// Opens a file the way the other program would and keeps it open for a while, so tests can
// meet a real second process that holds it.
//   file_holder <drive path> <exclusive|read> <milliseconds>
// Prints "held" once the file is open.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/code_page.h"
#include "platform/file_system.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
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
