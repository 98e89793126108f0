#pragma once
#include <string>
#include <string_view>

// The maker's web site root lives in the settings file (HomePage) so that an administrator can
// point the home-page button elsewhere; the query behind it stays fixed.
inline constexpr std::string_view kHomePageQuery = "/?from=qodFileRepGui&Version=V100";

// The command line that opens the home page in the default browser, or "" when the configured
// site root is not a plain http or https address (it goes to another program as an argument,
// so it must not be able to carry anything else).
std::string HomePageCommandLine(std::string_view settingsPath);
