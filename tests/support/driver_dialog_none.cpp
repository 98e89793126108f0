/*
 * Stands in where Qt is absent: reports that and returns null.
 */
#include <cstdio>

#include "tests/support/driver_dialog.h"

std::unique_ptr<DriverDialog> MakeDriverDialog(int&, char**) {
  std::fputs("panel_driver: --qt needs the Qt dialog, which this build does not have\n", stderr);
  return nullptr;
}
