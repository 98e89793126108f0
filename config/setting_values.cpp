/*
 * Looks up each setting's row by its enum value and passes the row's name and default to the
 * profile functions.
 */
#include "config/setting_values.h"

#include "config/settings_file.h"

uint32_t ReadNumberSetting(Setting id, std::string_view settingsPath) {
  const SettingKey& key = SettingFor(id);
  const auto value = static_cast<uint32_t>(ReadProfileInt(
      kSettingsSection, key.name, static_cast<int32_t>(key.defaultNumber), settingsPath));
  // A stored -1 becomes 4294967295 and is refused. For maxfilesize, 6000 gives 5120, which is
  // returned without being checked itself.
  return AcceptsNumber(key, value) ? value : key.defaultNumber;
}

std::string ReadTextSetting(Setting id, std::string_view settingsPath, bool keepQuotes) {
  const SettingKey& key = SettingFor(id);
  return ReadProfileString(kSettingsSection, key.name, key.defaultText, settingsPath, keepQuotes);
}

bool WriteSetting(Setting id, std::string_view value, std::string_view settingsPath) {
  return WriteProfileString(kSettingsSection, SettingFor(id).name, value, settingsPath);
}
