/*
 * Runs the verbs that do one job and end. RunOneShotVerb looks the verb up in the table, sets up
 * the process and the install paths, checks the operands against the table entry, and returns the
 * chosen verb's exit code. Failures from process setup onwards go through FailOneShot, which takes
 * an empty executableDirectory to mean that there is no run log to write to.
 */
#include "monitor/run/one_shot_verbs.h"

#include <string>

#include "common/exe_directory.h"
#include "common/log_text.h"
#include "config/settings_file.h"
#include "monitor/run/backup_verbs.h"
#include "monitor/run/scan_verb.h"
#include "monitor/run/set_lists_verb.h"
#include "monitor/services/console_print.h"
#include "monitor/services/run_log.h"
#include "platform/process_setup.h"

int FailOneShot(MonitorServices& services, const MonitorProgram& program, std::string_view gbkText) {
  // The view need not end in a null byte, which %s needs, hence the copy.
  const std::string text(gbkText);
  ConsolePrint(services.console, "%s\r\n", text.c_str());
  if (!program.executableDirectory.empty()) {
    WriteRunLogLine(services.clock, program.executableDirectory, text);
  }
  return kOneShotError;
}

int RunOneShotVerb(MonitorVerb verb, std::span<char* const> operands, MonitorServices& services,
                   MonitorProgram& program) {
  const VerbEntry* entry = nullptr;
  for (const VerbEntry& candidate : MonitorVerbs()) {
    if (candidate.verb == verb) entry = &candidate;
  }
  if (entry == nullptr) return kOneShotError;
  // A stop request before a verb has begun its work ends the process at once, as not done.
  program.exitCodeAtOnce = kOneShotError;
  if (!plat::InitialiseProcess()) return FailOneShot(services, program, "错误: 初始化失败！");
  if (GetExeDirectory(services.systemLog, kMonitorProgramName, &program.executableDirectory) != 1) {
    // Emptied so that FailOneShot reports to the console alone, whatever the failed call left in
    // the string.
    program.executableDirectory.clear();
    return FailOneShot(services, program, "获取EXE路径失败！");
  }
  program.settingsPath = SettingsFilePath(program.executableDirectory);
  // The cases below index operands unchecked, up to operands[2] for kSetLists, so minOperands in
  // the table must cover what each one reads.
  if (operands.size() < entry->minOperands || operands.size() > entry->maxOperands) {
    return FailOneShot(services, program,
                       "命令 " + std::string(entry->spellings) + " 的参数个数有错误，用法：" +
                           std::string(entry->spellings) + " " + std::string(entry->operands));
  }
  for (char* operand : operands) {
    if (operand == nullptr) return FailOneShot(services, program, "输入的启动参数有错误！");
  }
  switch (verb) {
    case MonitorVerb::kScan:
      return RunScanVerb(services, program);
    case MonitorVerb::kRestore:
      return RunRestoreVerb(services, program, operands[0],
                            operands.size() > 1 ? std::string_view(operands[1]) : std::string_view());
    case MonitorVerb::kBackups:
      return RunBackupsVerb(services, program, operands[0]);
    case MonitorVerb::kSetLists:
      return RunSetListsVerb(services, program, operands[0], operands[1], operands[2]);
    default:
      return kOneShotError;
  }
}
