#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

// The rules by which the three lists are accepted and saved. The Control panel's Start and the
// Monitor's /SetLists both go through them, so a list one of them accepts the other accepts too,
// and both write the same bytes.

// Which list a refusal is about (the panel puts the caret into that edit).
enum class ListKind { kDirectories, kScriptTypes, kContent };

struct CheckedLists {
  // The normalised texts: accepted lines, each followed by CR LF.
  std::string directories;
  std::string scriptTypes;
  std::string content;
  size_t directoryCount = 0;
  size_t scriptTypeCount = 0;
  size_t contentLineCount = 0;
  std::string integrityValue;  // RepFileChkVal of the content
  std::string encodedContent;  // what the content list file holds (Base64)
};

struct ListRefusal {
  std::string message;  // GBK, ready to show
  ListKind list = ListKind::kDirectories;
};

// Checks and normalises the three texts (GBK) one list after the other and stops at the first
// fault: no directory, a directory text of 8,192 bytes or more, a directory that does not exist
// or is a file, no script type, a script text of 8,192 bytes or more, no content line of
// RepLineMinLen (read from `settingsPath`) to 4,096 bytes, or a content that cannot be hashed or
// encoded. True with `lists` filled; false with `refusal` filled.
bool CheckLists(std::string_view directories, std::string_view scriptTypes,
                std::string_view content, std::string_view settingsPath, CheckedLists* lists,
                ListRefusal* refusal);

// Saves checked lists into the install in `executableDirectory` as one set (list_set_files.h):
// killed at any moment, it leaves the old set or the new one. Every list is tried; the paths
// that could not be written are returned in the order directory list, script list, settings
// file, content list. The content list is not replaced without its RepFileChkVal.
std::vector<std::string> WriteLists(plat::Clock& clock, std::string_view executableDirectory,
                                    std::string_view settingsPath, const CheckedLists& lists);
