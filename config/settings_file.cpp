/*
 * Reads and writes single entries of an INI file and keeps nothing in memory between calls, so
 * each read sees the file as it stands on disk. Both readers load all of it through
 * ReadWholeSettings, search the text with FindIniValue and fall back to the caller's default when
 * either step fails. The writer makes its edit inside UpdateFileAtomically instead, working on the
 * bytes handed to it there.
 */
#include "config/settings_file.h"

#include <string>

#include "common/gbk_text.h"
#include "config/ini_text.h"
#include "platform/code_page.h"
#include "platform/file_system.h"

namespace {

// Settings files are a few hundred bytes; anything beyond this is not one.
constexpr uint64_t kMaxSettingsBytes = 16u * 1024u * 1024u;

bool ReadWholeSettings(std::string_view path, std::string* text) {
  plat::File file;
  if (plat::OpenFile(plat::GbkToWide(path), plat::Access::kRead, plat::Share::kReadWrite,
                     plat::Disposition::kOpenExisting, &file) != plat::FileError::kNone) {
    return false;
  }
  uint64_t size = 0;
  if (!file.Size(&size) || size > kMaxSettingsBytes) return false;
  text->resize(static_cast<size_t>(size));
  size_t got = 0;
  if (!file.Read(text->data(), text->size(), &got)) return false;
  // Read can deliver fewer bytes than Size reported, for instance when another process shortens
  // the file in between, so the text is cut to what arrived.
  text->resize(got);
  return true;
}

}  // namespace

int32_t ReadProfileInt(std::string_view section, std::string_view key, int32_t defaultValue,
                       std::string_view settingsPath) {
  std::string text;
  if (!ReadWholeSettings(settingsPath, &text)) return defaultValue;
  auto value = FindIniValue(text, section, key);
  // An entry that is present but empty gives the default here, while ReadProfileString returns the
  // empty string for it.
  if (!value || value->empty()) return defaultValue;
  return ParseProfileInt(*value);
}

std::string ReadProfileString(std::string_view section, std::string_view key,
                              std::string_view defaultValue, std::string_view settingsPath,
                              bool keepQuotes) {
  std::string text;
  if (!ReadWholeSettings(settingsPath, &text)) return std::string(defaultValue);
  auto value = FindIniValue(text, section, key, keepQuotes);
  return value ? *value : std::string(defaultValue);
}

bool WriteProfileString(std::string_view section, std::string_view key, std::string_view value,
                        std::string_view settingsPath) {
  return plat::UpdateFileAtomically(plat::GbkToWide(settingsPath), [&](std::string* bytes) {
           *bytes = SetIniValue(*bytes, section, key, value);
           return true;
         }) == plat::FileError::kNone;
}

std::string SettingsFilePath(std::string_view executableDirectory) {
  return CollapsedPath(std::string(executableDirectory) + "\\" + std::string(kSettingsFileName));
}
