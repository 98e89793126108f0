/*
 * Builds the GBK help text and the version line as strings, leaving the printing to the caller.
 * The help is assembled top to bottom. Its command and setting rows come from the tables behind
 * MonitorVerbs and SettingKeys, so a new entry there appears without an edit here, while the file,
 * log, exit code and signal texts are written out in place. AppendRow lays out the rows of all the
 * tables.
 */
#include "monitor/run/usage_text.h"

#include <initializer_list>
#include <string_view>

#include "common/exe_directory.h"
#include "config/setting_texts.h"
#include "monitor/run/command_verbs.h"
#include "monitor/run/program_version.h"

namespace {

// The views point at string literals, which last as long as the program, so a row owns nothing.
struct FileRow {
  std::string_view path, meaning;
};

constexpr FileRow kFiles[] = {
    {"drives.ini", "盘符与 Linux 目录的对应，例如 [Drives] 节中的 C=/"},
    {"Config/FmRepDir.txt", "需要监控的目录，每行一个"},
    {"Config/FmRepScript.txt", "需要清除的脚本扩展名，每行一个（* 为全部）"},
    {"Config/FmRepFileInfo.txt", "需要清除的内容（Base64，由控制面板写入）"},
    {"Config/FMRepExDir.txt", "不清除的目录，每行一个（可选）"},
};

constexpr FileRow kLogs[] = {
    {"__qodFileRepHelper.log", "运行日志：每次启动的分隔线和启动错误"},
    {"Log/RepLog_YYYY-MM-DD_HH.txt", "替换日志，每小时一个文件"},
    {"系统日志", "journalctl -t qodFileRepHelper 或 /var/log/syslog"},
};

constexpr size_t kIndent = 2;

// One table row. GBK gives every two-byte character two columns on the terminal, so padding by
// bytes lines the columns up; a cell too wide for its column ends the line, and the row goes on
// below, under the next column.
void AppendRow(std::string* text, std::initializer_list<std::string_view> cells,
               std::initializer_list<size_t> widths) {
  std::string line(kIndent, ' ');
  // There is one width fewer than there are cells: the last cell has no width, ends the loop and
  // is never padded. A cell after it would be dropped.
  const size_t* width = widths.begin();
  size_t column = kIndent;
  for (std::string_view cell : cells) {
    line.append(cell);
    if (width == widths.end()) break;
    column += *width++;
    // The test is >= so that a cell filling its column exactly also breaks the line; otherwise it
    // would touch the next cell. With a width of 20 the next column starts at 22: an 18-byte cell
    // brings the line to 20 and gets two spaces, a 20-byte cell brings it to 22 and the row goes
    // on below. It also keeps the subtraction below from wrapping under zero.
    if (line.size() >= column) {
      text->append(line).append("\n");
      line.clear();
    }
    line.append(column - line.size(), ' ');
  }
  text->append(line).append("\n");
}

}  // namespace

std::string MonitorUsageText() {
  std::string text;
  text += "用法：qodFileRepHelper <命令>\n\n";
  text += "网站脚本文件实时监控：被监控目录中的脚本文件新建、改写或改名后静止数秒，\n";
  text += "即清除其中列出的内容；清除前的文件备份在所在盘根目录的 __repfile_backup\\<日期>\\ 下。\n\n";

  text += "命令（不区分大小写，每次只能给出一个）：\n";
  for (const VerbEntry& verb : MonitorVerbs()) {
    std::string call(verb.spellings);
    if (!verb.operands.empty()) call.append(" ").append(verb.operands);
    AppendRow(&text, {call, verb.description}, {36});
  }
  text += "  <路径> 是盘符形式的路径（C:\\web\\a.php）或 Linux 路径（/srv/www/a.php）。\n";
  text += "  其他参数报告“输入的启动参数有错误，命令未知，运行失败！”，倒计时 30 秒后退出。\n\n";

  text += "设置文件：程序目录下的 qodFileRepHelper.ini，节 [qodFileRepHelper]\n";
  text += "（缺少的键和超出取值范围的值都按默认值处理）：\n";
  // Three widths serve four cells, so the columns start at 2, 22, 30 and 46. The heading and the
  // setting rows must share them to line up.
  const std::initializer_list<size_t> kSettingWidths = {20, 8, 16};
  AppendRow(&text, {"键", "默认值", "取值范围", "含义"}, kSettingWidths);
  for (const SettingKey& key : SettingKeys()) {
    AppendRow(&text,
              {key.name, SettingDefaultText(key, SettingLanguage::kChinese),
               SettingAcceptedText(key, SettingLanguage::kChinese), key.meaningChinese},
              kSettingWidths);
  }
  text += "\n";

  text += "配置文件（程序目录下）：\n";
  for (const FileRow& row : kFiles) AppendRow(&text, {row.path, row.meaning}, {30});
  text += "\n";

  // These codes are typed by hand, not taken from the constants in exit_codes.h, so a change there
  // must be repeated here.
  text += "退出码：\n";
  text += "  /FileRep：\n";
  text += "  0  --help、--version；程序改名或路径过长时静默结束；在服务管理器（systemd）下被停止\n";
  text += "  1  监控过后结束\n";
  text += "  2  启动参数错误（没有参数、多个参数或命令未知）\n";
  text += "  3  未能开始监控（配置错误、缺少列表、配置文件不是普通文件、已有监控程序在运行或锁文件失败、\n";
  text += "     无法取得程序路径等）\n";
  text += "  /Scan：0 未发现，1 发现（已清除、仅报告或未能清除），2 错误（配置错误、目录无法读取）或中止\n";
  text += "  /Restore、/Backups、/SetLists：0 完成，2 错误或被拒绝（不写入任何文件）\n\n";

  text += "信号：\n";
  text += "  SIGTERM、SIGINT、SIGQUIT  有序结束监控，与 Running=0 相同\n";
  text += "  SIGHUP  监控中重新读取设置文件和三个列表（systemctl reload），不能使用时沿用原来的配置\n\n";

  text += "日志（前两个在程序目录下）：\n";
  for (const FileRow& row : kLogs) AppendRow(&text, {row.path, row.meaning}, {30});
  text += "\n";

  text += "软件包安装在 /opt/qodfilerep，服务单元为 qodfilerep.service。\n";
  text += "详见 man 8 qodFileRepHelper。\n";
  return text;
}

std::string MonitorVersionText() {
  std::string text(kMonitorProgramName);
  text.append(" ").append(ProgramVersion());
  text.append(" (").append(SourceRevision()).append(")\n");
  return text;
}
