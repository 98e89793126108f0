#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

// The three lists and RepFileChkVal are four files, and no system replaces four files in one
// step. A save therefore writes each list complete under its staged name first (".<name>.pending"
// beside it in Config\), then the value, then renames the staged lists over the old ones, the
// content list last. Storing the value is the moment the new set takes over: a staged content
// list that matches the stored value is part of a saved set whose renames were cut short, so
// readers take each list from its staged file while that exists. Killed at any moment, a save
// leaves the old set or the new one, and never a content list that fails its value.

struct ListSetPaths {
  std::string directories;
  std::string scriptTypes;
  std::string content;
};

// The list files of the install in `executableDirectory`, drive form.
ListSetPaths InstalledListPaths(std::string_view executableDirectory);
// The staged name of a list file.
std::string StagedListPath(std::string_view listPath);
// Where each list is to be read now: its staged file where a saved set left one, else the list
// file itself.
ListSetPaths CurrentListPaths(plat::Clock& clock, std::string_view executableDirectory,
                              std::string_view settingsPath);
// Ends a save that was killed: its staged lists are renamed into place when it had stored its
// value, and removed otherwise. Run before each save, by the one saving.
void FinishKilledListSave(plat::Clock& clock, std::string_view executableDirectory,
                          std::string_view settingsPath);
