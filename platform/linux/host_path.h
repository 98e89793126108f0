#pragma once
#include <string>
#include <string_view>

namespace plat::host {

// A drive-form path to its host path through the running program's drive table.
bool ResolveHostPath(std::u16string_view drivePath, std::string* hostPath);

}  // namespace plat::host
