#pragma once
#include <string_view>

// Creates every missing level of a drive-form directory path. 1 when all levels exist after.
int MakeDirectoryPath(std::string_view path);
