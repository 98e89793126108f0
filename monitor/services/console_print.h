#pragma once
#include "platform/console.h"

// printf onto the Monitor's console (GBK text).
void ConsolePrint(plat::Console& console, const char* format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
