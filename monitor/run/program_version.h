#pragma once
#include <string_view>

// Defined in a file the build writes: the program version, and the source revision the build
// was made from ("git describe --always --dirty", or "unknown" outside a git checkout).
std::string_view ProgramVersion();
std::string_view SourceRevision();
