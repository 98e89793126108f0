/*
 * Supplies the message texts that the panel tests compare with the driver's transcript. Fixed
 * texts are constants; those that quote a path, a command line or a number are functions that
 * splice it in. Line breaks are CR LF pairs and count in the comparison like any other byte.
 */
#pragma once
// The dialog's texts as an administrator reads them, spelled out here on their own so that a
// changed byte in the program's copy shows up.
#include <string>

namespace expected {

inline const std::string kNoDirectory =
    "请填写需要扫描的目录，例如 d:\\home\r\n\r\n\r\n请返回重新填写有效的扫描目录名！";
inline const std::string kDirectoryTextTooLong =
    "请填写的扫描目录长度有错误，例如 d:\\home\r\n\r\n\r\n请返回重新填写有效的扫描目录名！";
inline std::string DirectoryMissing(const std::string& directory) {
  return "填写的扫描目录“" + directory +
         "”不存在或无法访问，请确认硬盘里是否存在此目录？\r\n\r\n\r\n"
         "只能填写硬盘中实际存在的目录名，请返回重新填写有效的扫描目录名！";
}
inline std::string DirectoryOutsideDrives(const std::string& directory) {
  return "填写的扫描目录“" + directory +
         "”不在 drives.ini 映射的任何盘符之下，无法扫描！\r\n\r\n"
         "扫描目录请填写盘符形式，例如 d:\\home；Linux 目录需先在程序目录下的 drives.ini 的 "
         "[Drives] 节中映射为盘符，例如 D=/srv\r\n\r\n\r\n请返回重新填写有效的扫描目录名！";
}
// Unlike the text above, which refuses a typed scan directory, this one says that a chosen folder
// was not added.
inline std::string FolderOutsideDrives(const std::string& folder) {
  return "所选目录“" + folder +
         "”不在 drives.ini 映射的任何盘符之下，未添加到扫描目录！\r\n\r\n"
         "请选择已映射盘符之下的目录，或先在程序目录下的 drives.ini 的 [Drives] 节中为它映射盘符，"
         "例如 D=/srv";
}
inline const std::string kNoScriptType =
    "请填写需要扫描的脚本，例如 .asp / .php / .aspx ...\r\n\r\n\r\n请返回重新填写有效的扫描脚本名！";
inline const std::string kScriptTextTooLong =
    "请填写的扫描脚本长度有错误，例如 .asp / .php / .aspx ...\r\n\r\n\r\n请返回重新填写有效的扫描脚本名！";
// Expects the minimum in force, not the ini's figure: a setting of 4 is reported as 20.
inline std::string NoContentLine(int minimum) {
  return "请填写文件中需要清除的内容，一行一个；\r\n\r\n每行长度最小为 " + std::to_string(minimum) +
         " 个字符，若需要清除低于此长度的内容，请修改 INI配置";
}
inline const std::string kConfirmStart =
    "确定开始清除文件中指定的内容吗？\r\n\r\n清除内容前，文件会自动备份到“硬盘:\\__repfile_backup”目录中";
// Yes means keep waiting and No means end the scan at once, so a test that queues an answer must
// not swap them.
inline const std::string kMonitorBusy =
    "当前正在扫描硬盘文件 ...\r\n\r\n\r\n点“是”，继续等待扫描完成\r\n\r\n如果长时间无响应，请点“否”，立刻结束扫描并返回";
inline const std::string kMonitorStopped =
    "文件扫描程序已停止！\r\n\r\n如需再次扫描清理请点“开始清除”进行再次扫描。";
inline std::string MonitorNotFound(const std::string& path) {
  return "文件扫描程序“" + path +
         "”未找到，或无法访问，请重试！\r\n\r\n\r\n如果多次尝试后，仍然无法启动，请联系我们的客服人员。";
}
// The command line brings its own double quotes around the program path, and these appear inside
// the curly ones.
inline std::string LaunchFailed(const std::string& commandLine) {
  return "启动文件扫描程序“" + commandLine +
         "”失败，请重试！\r\n\r\n\r\n如果多次尝试后，仍然无法启动，请联系我们的客服人员。";
}
inline const std::string kProcessListFailed =
    "判断文件扫描程序“qodFileRepHelper”是否启动失败，请重试！\r\n\r\n\r\n"
    "如果多次尝试后，仍然无法判断，请联系我们的客服人员。";
inline const std::string kConfirmStop = "确定停止清除文件中指定的内容吗？";
inline const std::string kMonitorNotRunning = "文件扫描程序未启动！";
// Like the save error below, it names the file by drive letter and backslashes, not by its Linux
// path.
inline std::string IntegrityBroken(const std::string& path) {
  return "读取的配置文件“" + path + "”校验值有错误，此配置已恢复默认设置！";
}
inline std::string SaveFailed(const std::string& path) {
  return "保存配置文件“" + path + "”失败，请确认磁盘空间和文件的写入权限！";
}

}  // namespace expected
