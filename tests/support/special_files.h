#pragma once
// Things that can stand where the programs expect a file: what an administrator's mistake or an
// attacker may leave in an install directory.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

enum class Special { kFifo, kDirectory, kSocket, kDeviceLink, kFileLink, kDanglingLink };

// Makes `kind` at the host path; a link to a file points at `path + ".target"`, made with `bytes`.
inline bool MakeSpecial(const std::string& path, Special kind, const std::string& bytes = "") {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(fs::path(path).parent_path(), error);
  switch (kind) {
    case Special::kFifo:
      return mkfifo(path.c_str(), 0666) == 0;
    case Special::kDirectory:
      return fs::create_directory(path, error);
    case Special::kSocket: {
      // The socket stays in the file system after its descriptor is closed.
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      struct sockaddr_un address {};
      address.sun_family = AF_UNIX;
      if (path.size() >= sizeof address.sun_path) return false;
      std::strcpy(address.sun_path, path.c_str());
      const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      return bound;
    }
    case Special::kDeviceLink:
      return symlink("/dev/null", path.c_str()) == 0;
    case Special::kFileLink: {
      FILE* target = fopen((path + ".target").c_str(), "wb");
      if (target == nullptr) return false;
      fwrite(bytes.data(), 1, bytes.size(), target);
      fclose(target);
      return symlink((path + ".target").c_str(), path.c_str()) == 0;
    }
    case Special::kDanglingLink:
      return symlink((path + ".nowhere").c_str(), path.c_str()) == 0;
  }
  return false;
}
