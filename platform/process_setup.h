#pragma once

namespace plat {

// Whatever the process needs before it does anything else. False when that fails.
bool InitialiseProcess();

}  // namespace plat
