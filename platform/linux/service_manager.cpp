#include "platform/service_manager.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/code_page.h"
#include "platform/linux/utf8.h"

namespace plat {
namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// systemd's own test: the stream is ours only when standard output or standard error is it.
bool JournalStreamIsOurs() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr || *value == '\0') return false;
  unsigned long long device = 0, inode = 0;
  if (!ParseJournalStream(value, &device, &inode)) return false;
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st;
    if (fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
        static_cast<unsigned long long>(st.st_ino) == inode) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool ParseJournalStream(const char* text, unsigned long long* device, unsigned long long* inode) {
  char* end = nullptr;
  errno = 0;
  *device = std::strtoull(text, &end, 10);
  if (end == text || *end != ':' || errno != 0) return false;
  const char* second = end + 1;
  *inode = std::strtoull(second, &end, 10);
  return end != second && *end == '\0' && errno == 0;
}

ServiceManagerFacts FindServiceManager() {
  ServiceManagerFacts facts;
  facts.listens = IsSet("NOTIFY_SOCKET");
  facts.present = facts.listens || JournalStreamIsOurs();
  return facts;
}

bool NotifyServiceManager(std::string_view gbkAssignments) {
  std::string text = host::WideToUtf8(GbkToWide(gbkAssignments));
  // systemd from 253 on takes a reload as begun only with the moment it began; older ones
  // ignore the field.
  if (text.starts_with("RELOADING=1\n") || text == "RELOADING=1" ||
      text.find("\nRELOADING=1") != std::string::npos) {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
      text += "\nMONOTONIC_USEC=" + std::to_string(static_cast<unsigned long long>(now.tv_sec) *
                                                       1000000ULL +
                                                   static_cast<unsigned long long>(now.tv_nsec) /
                                                       1000ULL);
    }
  }
  return sd_notify(0, text.c_str()) > 0;
}

}  // namespace plat
