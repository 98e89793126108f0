#include "monitor/run/scan_verb.h"

#include "monitor/run/one_shot_verbs.h"

int RunScanVerb(MonitorServices& services, MonitorProgram& program) {
  return FailOneShot(services, program, "/Scan 尚未实现");
}
