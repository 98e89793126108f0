#pragma once
#include <string_view>

namespace plat {

// What the environment says of a service manager (systemd) running this process.
struct ServiceManagerFacts {
  // The Monitor runs under one: NOTIFY_SOCKET is set, or JOURNAL_STREAM names the stream of this
  // process's own standard output or standard error. A JOURNAL_STREAM inherited from a service
  // by a shell, a terminal or a cron job whose output goes elsewhere does not count.
  bool present = false;
  // It listens for notifications (NOTIFY_SOCKET is set).
  bool listens = false;
};

// JOURNAL_STREAM's "<device>:<inode>", in decimal as systemd writes it. Linux only.
bool ParseJournalStream(const char* text, unsigned long long* device, unsigned long long* inode);

// Read from the environment; the Monitor asks once, at its start.
ServiceManagerFacts FindServiceManager();

// sd_notify: newline-separated assignments ("READY=1", "STATUS=<text>", "WATCHDOG=1",
// "STOPPING=1", "RELOADING=1"). Texts are GBK; the backend converts them (systemd takes UTF-8).
// False when no manager listens or the message did not go; from any thread.
bool NotifyServiceManager(std::string_view gbkAssignments);

}  // namespace plat
