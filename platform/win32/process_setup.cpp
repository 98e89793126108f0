#include "platform/process_setup.h"

#include <windows.h>

namespace plat {

bool InitialiseProcess() {
  // A drive without a medium or an unreachable share must answer as an error, never with a
  // dialog box that holds a Monitor without a desktop up. There is no broken-pipe signal to
  // ignore here: a write to a pipe whose reader went away just fails.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  return true;
}

}  // namespace plat
