#pragma once
#include <string>
#include <string_view>

// The configuration files of an install (the settings file, the list files and the backend's
// own, such as drives.ini), each of which the programs read only when it is a regular file.

// The first of them that exists but is no regular file (a symbolic link to one counts as one),
// with a GBK message that names it and says what it is instead. False when every one is a
// regular file or missing.
bool FindIrregularConfigurationFile(std::string_view executableDirectory, std::string* message);
