#include "monitor/run/backup_verbs.h"

#include "monitor/run/one_shot_verbs.h"

int RunRestoreVerb(MonitorServices& services, MonitorProgram& program, std::string_view,
                   std::string_view) {
  return FailOneShot(services, program, "/Restore 尚未实现");
}

int RunBackupsVerb(MonitorServices& services, MonitorProgram& program, std::string_view) {
  return FailOneShot(services, program, "/Backups 尚未实现");
}
