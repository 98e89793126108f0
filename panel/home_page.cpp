/*
 * Builds the browser command line for the home page from the configured site root, or gives an
 * empty string when the root fails the address check.
 */
#include "panel/home_page.h"

#include "common/gbk_text.h"
#include "config/setting_values.h"
#include "platform/process.h"

namespace {

constexpr size_t kMaxSiteRootBytes = 1024;

bool IsPlainWebAddress(std::string_view root) {
  const std::string lowered = LowerAscii(root);
  const bool web = lowered.starts_with("http://") || lowered.starts_with("https://");
  if (!web || root.size() > kMaxSiteRootBytes) return false;
  for (char c : root) {
    // Unsigned, so that GBK bytes from 0x80 up compare as large values and are refused.
    const auto byte = static_cast<unsigned char>(c);
    // No blank, quote or backslash: each of them could end or escape the quoted argument.
    if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string HomePageCommandLine(std::string_view settingsPath) {
  std::string root = ReadTextSetting(Setting::kHomePage, settingsPath);
  while (root.ends_with('/')) root.pop_back();
  if (!IsPlainWebAddress(root)) return {};
  return std::string(plat::WebBrowserLauncher()) + " \"" + root + std::string(kHomePageQuery) +
         "\"";
}
