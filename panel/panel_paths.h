#pragma once
#include <string>
#include <string_view>

// `directory` + `tail` with doubled backslashes collapsed twice over, as every path of the
// Control panel is built.
std::string JoinPanelPath(std::string_view directory, std::string_view tail);
