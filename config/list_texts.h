#pragma once
#include <string_view>

// What the Control panel's Start and the Monitor's /SetLists say when lists are refused or cannot
// be saved, GBK: both check the lists by one set of rules (list_rules.h), so they say the same.
// "%s" and "%u" mark where a path or a number goes (FormatMessageText).
namespace list_text {

inline constexpr std::string_view kNoDirectory =
    "请填写需要扫描的目录，例如 d:\\home\r\n\r\n\r\n请返回重新填写有效的扫描目录名！";
inline constexpr std::string_view kDirectoryTextTooLong =
    "请填写的扫描目录长度有错误，例如 d:\\home\r\n\r\n\r\n请返回重新填写有效的扫描目录名！";
inline constexpr std::string_view kDirectoryMissing =
    "填写的扫描目录“%s”不存在或无法访问，请确认硬盘里是否存在此目录？\r\n\r\n\r\n"
    "只能填写硬盘中实际存在的目录名，请返回重新填写有效的扫描目录名！";
// A host path typed as a directory that no line of drives.ini maps to a drive.
inline constexpr std::string_view kDirectoryOutsideDrives =
    "填写的扫描目录“%s”不在 drives.ini 映射的任何盘符之下，无法扫描！\r\n\r\n"
    "扫描目录请填写盘符形式，例如 d:\\home；Linux 目录需先在程序目录下的 drives.ini 的 [Drives] "
    "节中映射为盘符，例如 D=/srv\r\n\r\n\r\n请返回重新填写有效的扫描目录名！";
inline constexpr std::string_view kNoScriptType =
    "请填写需要扫描的脚本，例如 .asp / .php / .aspx ...\r\n\r\n\r\n请返回重新填写有效的扫描脚本名！";
inline constexpr std::string_view kScriptTextTooLong =
    "请填写的扫描脚本长度有错误，例如 .asp / .php / .aspx ...\r\n\r\n\r\n"
    "请返回重新填写有效的扫描脚本名！";
inline constexpr std::string_view kNoContentLine =
    "请填写文件中需要清除的内容，一行一个；\r\n\r\n每行长度最小为 %u "
    "个字符，若需要清除低于此长度的内容，请修改 INI配置";
inline constexpr std::string_view kIntegrityFailed = "计算需要替换的内容 MD5值失败，请返回重试！";
inline constexpr std::string_view kBase64Failed = "BASE64编码需要替换的内容时失败，请返回重试！";
// A list or settings write that failed.
inline constexpr std::string_view kSaveFailed =
    "保存配置文件“%s”失败，请确认磁盘空间和文件的写入权限！";
inline constexpr std::string_view kSaveDirectoryInaccessible =
    "保存配置文件失败，目录“%s”无法访问，请重试！";

}  // namespace list_text
