#pragma once
#include <string>

// What --help prints: verbs, settings, exit codes, signals and logs (GBK, LF line ends).
std::string MonitorUsageText();
// What --version prints: "qodFileRepHelper 1.00 (<source revision>)" and a line end.
std::string MonitorVersionText();
