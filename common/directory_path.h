#pragma once
#include <string_view>

#include "platform/clock.h"

// Creates every missing level of a drive-form directory path. 1 when all levels exist after.
int MakeDirectoryPath(plat::Clock& clock, std::string_view path);
