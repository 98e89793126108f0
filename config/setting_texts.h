#pragma once
#include <string>

#include "config/settings_keys.h"

// A key's default and accepted values as the usage (Chinese, GBK) and the documents (English)
// show them.
enum class SettingLanguage { kEnglish, kChinese };

std::string SettingDefaultText(const SettingKey& key, SettingLanguage language);
std::string SettingAcceptedText(const SettingKey& key, SettingLanguage language);
