#include "monitor/run/set_lists_verb.h"

#include "monitor/run/one_shot_verbs.h"

int RunSetListsVerb(MonitorServices& services, MonitorProgram& program, std::string_view,
                    std::string_view, std::string_view) {
  return FailOneShot(services, program, "/SetLists 尚未实现");
}
