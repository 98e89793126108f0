#pragma once

namespace plat {

// Stands for AfxWinInit: whatever the process needs before it does anything else. False when that fails.
bool InitialiseProcess();

}  // namespace plat
