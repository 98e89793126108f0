/*
 * Turns a key's table row into display text, in English or Chinese: numbers are formatted from the
 * default and bounds, while text keys use the wording stored in the row.
 */
#include "config/setting_texts.h"

namespace {

std::string Range(const SettingKey& key, SettingLanguage language) {
  return std::to_string(key.low) + (language == SettingLanguage::kEnglish ? " to " : " - ") +
         std::to_string(key.high);
}

}  // namespace

std::string SettingDefaultText(const SettingKey& key, SettingLanguage language) {
  if (key.kind != SettingKind::kText) return std::to_string(key.defaultNumber);
  if (!key.defaultText.empty()) return std::string(key.defaultText);
  return language == SettingLanguage::kEnglish ? "empty" : "(无)";
}

std::string SettingAcceptedText(const SettingKey& key, SettingLanguage language) {
  const bool english = language == SettingLanguage::kEnglish;
  switch (key.kind) {
    case SettingKind::kSwitch:
      return english ? "0 or 1" : "0、1";
    case SettingKind::kRange:
      return Range(key, language);
    case SettingKind::kOffOrRange:
      // BackupKeepDays, with bounds 1 and 3650, gives "0, or 1 to 3650" in English and "0、1 -
      // 3650" in Chinese.
      return (english ? "0, or " : "0、") + Range(key, language);
    case SettingKind::kText:
      break;
  }
  return std::string(english ? key.acceptedEnglish : key.acceptedChinese);
}
