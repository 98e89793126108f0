/*
 * Turns three operand files into GBK text, checks them together and writes the lists only once the
 * whole set is accepted. The order is read, check, create the Config directory, write, and a
 * failure at a step reports its reason and ends the run before the next one. The message patterns
 * above the helpers are filled by FillIn and not by printf, so their placeholders carry no type.
 */
#include "monitor/run/set_lists_verb.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/directory_path.h"
#include "common/file_access.h"
#include "common/gbk_text.h"
#include "common/message_text.h"
#include "config/list_files.h"
#include "config/list_input_text.h"
#include "config/list_rules.h"
#include "config/list_texts.h"
#include "monitor/run/one_shot_verbs.h"
#include "monitor/services/console_print.h"
#include "platform/native_file.h"

namespace {

constexpr std::string_view kUnreadableInput = "无法读取文件“%s”：%s，未写入任何列表！";
constexpr std::string_view kNotGbkInput =
    "文件“%s”第 %u 行有 GBK 无法表示的字符 U+%s，请改用 GBK 中有的字符，未写入任何列表！";
constexpr std::string_view kListsWritten = "已写入：目录 %u 个，脚本类型 %u 个，清除内容 %u 行";

std::string_view ReadErrorText(plat::NativeReadError error) {
  switch (error) {
    case plat::NativeReadError::kNotFound: return "文件不存在";
    case plat::NativeReadError::kAccessDenied: return "没有读取权限";
    case plat::NativeReadError::kNotRegular: return "不是普通文件";
    case plat::NativeReadError::kTooLarge: return "文件太大（不能超过 104857599 字节）";
    case plat::NativeReadError::kNone:
    // kNone shares the fallback with kOther; ReadListInput asks for a text only after a read that
    // did not return kNone.
    case plat::NativeReadError::kOther: break;
  }
  return "读取出错";
}

// Values go in by position and %s and %u are treated alike, so numbers must arrive as text. With
// kListsWritten and {"2", "5", "10"} the three %u become 2, 5 and 10 in that order; surplus values
// are ignored and unfilled placeholders stay as they are.
std::string FillIn(std::string_view pattern, const std::vector<std::string>& values) {
  std::string text(pattern);
  size_t from = 0;
  for (const std::string& value : values) {
    // Filled from the left, never searching a value already put in, so a "%" in a name stays.
    size_t at = std::min(text.find("%s", from), text.find("%u", from));
    // npos is the largest size_t, so the min above picks whichever placeholder exists and gives
    // npos only when neither is left.
    if (at == std::string::npos) break;
    text.replace(at, 2, value);
    from = at + value.size();
  }
  return text;
}

// The operand as the console shows it (it was typed in the terminal's encoding).
std::string OperandName(std::string_view operand) {
  std::string gbk;
  ListInputProblem unused;
  ListInputToGbk(operand, &gbk, &unused);
  return gbk;
}

// One list's text file, in GBK. False after saying why it cannot be used.
bool ReadListInput(MonitorServices& services, const MonitorProgram& program,
                   std::string_view operand, std::string* gbk) {
  std::string bytes;
  const plat::NativeReadError error = plat::ReadNativeFile(operand, kMaxListFileBytes, &bytes);
  if (error != plat::NativeReadError::kNone) {
    FailOneShot(services, program, FillIn(kUnreadableInput, {OperandName(operand),
                                                             std::string(ReadErrorText(error))}));
    return false;
  }
  ListInputProblem problem;
  if (!ListInputToGbk(bytes, gbk, &problem)) {
    char code[16];
    // At least four hex digits, so U+00E9 shows as 00E9; a character above FFFF prints its longer
    // form, and eight digits still fit the buffer.
    std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(problem.character));
    FailOneShot(services, program,
                FillIn(kNotGbkInput, {OperandName(operand), std::to_string(problem.line), code}));
    return false;
  }
  return true;
}

}  // namespace

int RunSetListsVerb(MonitorServices& services, MonitorProgram& program,
                    std::string_view directoriesFile, std::string_view scriptsFile,
                    std::string_view contentFile) {
  std::string directories, scriptTypes, content;
  // The || stops at the first file that cannot be used, so one call names one bad file and the
  // later ones are not read.
  if (!ReadListInput(services, program, directoriesFile, &directories) ||
      !ReadListInput(services, program, scriptsFile, &scriptTypes) ||
      !ReadListInput(services, program, contentFile, &content)) {
    return kOneShotError;
  }
  CheckedLists lists;
  ListRefusal refusal;
  if (!CheckLists(directories, scriptTypes, content, program.settingsPath, &lists, &refusal)) {
    return FailOneShot(services, program, refusal.message);
  }

  // Made only now, so a refused call leaves the install as it was.
  const std::string configDirectory = CollapsedPath(program.executableDirectory + "\\Config");
  if (!PathExists(configDirectory)) MakeDirectoryPath(configDirectory);
  // Looked up again because the result of MakeDirectoryPath is not used; the existence of the
  // directory decides.
  if (!PathExists(configDirectory)) {
    return FailOneShot(services, program,
                       FormatMessageText(list_text::kSaveDirectoryInaccessible, configDirectory));
  }
  const std::vector<std::string> failedWrites =
      WriteLists(services.clock, program.executableDirectory, program.settingsPath, lists);
  // Each failed path gets its own message before the error is returned, so one call shows the full
  // extent of the failure.
  for (const std::string& path : failedWrites) {
    FailOneShot(services, program, FormatMessageText(list_text::kSaveFailed, path));
  }
  if (!failedWrites.empty()) return kOneShotError;

  const std::string done =
      FillIn(kListsWritten, {std::to_string(lists.directoryCount),
                             std::to_string(lists.scriptTypeCount),
                             std::to_string(lists.contentLineCount)});
  ConsolePrint(services.console, "%s\r\n", done.c_str());
  return kOneShotDone;
}
