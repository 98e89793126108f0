#pragma once
#include <string_view>

// The Control panel's own texts, GBK (those it shares with the Monitor's /SetLists are in
// config/list_texts.h). "%s" and "%u" mark where a path, a command line or a
// number goes (filled in by FormatMessageText, never by printf).
namespace panel_text {

// Loading when the dialog opens.
inline constexpr std::string_view kExeDirectoryUnknown = "获取EXE路径失败！";
inline constexpr std::string_view kCreateDirectoryFailed = "尝试建立目录“%s”失败，请重试！";
inline constexpr std::string_view kAccessDirectoryFailed = "尝试访问目录“%s”失败，请重试！";
inline constexpr std::string_view kContentIntegrityBroken =
    "读取的配置文件“%s”校验值有错误，此配置已恢复默认设置！";

// Start.
inline constexpr std::string_view kStartExeDirectoryUnknown = "获取EXE文件路劲失败，请重试！";
inline constexpr std::string_view kMonitorBusy =
    "当前正在扫描硬盘文件 ...\r\n\r\n\r\n点“是”，继续等待扫描完成\r\n\r\n"
    "如果长时间无响应，请点“否”，立刻结束扫描并返回";
inline constexpr std::string_view kMonitorStopped =
    "文件扫描程序已停止！\r\n\r\n如需再次扫描清理请点“开始清除”进行再次扫描。";
inline constexpr std::string_view kProcessListFailed =
    "判断文件扫描程序“%s”是否启动失败，请重试！\r\n\r\n\r\n"
    "如果多次尝试后，仍然无法判断，请联系我们的客服人员。";
inline constexpr std::string_view kMonitorNotFound =
    "文件扫描程序“%s”未找到，或无法访问，请重试！\r\n\r\n\r\n"
    "如果多次尝试后，仍然无法启动，请联系我们的客服人员。";
inline constexpr std::string_view kConfirmStart =
    "确定开始清除文件中指定的内容吗？\r\n\r\n清除内容前，文件会自动备份到“硬盘:\\__repfile_backup”目录中";
inline constexpr std::string_view kLaunchFailed =
    "启动文件扫描程序“%s”失败，请重试！\r\n\r\n\r\n如果多次尝试后，仍然无法启动，请联系我们的客服人员。";

// Stop.
inline constexpr std::string_view kConfirmStop = "确定停止清除文件中指定的内容吗？";
inline constexpr std::string_view kMonitorNotRunning = "文件扫描程序未启动！";
// The run flag could not be written, so the Monitor would go on watching.
inline constexpr std::string_view kStopFailed =
    "写入配置文件“%s”失败，文件扫描程序仍在运行，请重试！";

// The folder chooser.
inline constexpr std::string_view kFolderOutsideDrives =
    "所选目录“%s”不在 drives.ini 映射的任何盘符之下，未添加到扫描目录！\r\n\r\n"
    "请选择已映射盘符之下的目录，或先在程序目录下的 drives.ini 的 [Drives] 节中为它映射盘符，"
    "例如 D=/srv";

// Presets of the script-type edit.
inline constexpr std::string_view kCommonScriptTypes =
    ".htm\r\n.html\r\n.php\r\n.asp\r\n.asa\r\n.aspx\r\n.asax\r\n.js\r\n.css\r\n.stm\r\n.shtm\r\n"
    ".shtml\r\n\r\n";
inline constexpr std::string_view kAllScriptTypes = "*\r\n";

}  // namespace panel_text
