/*
 * Concatenates the two parts without adding a separator, so the caller must supply it.
 */
#include "panel/panel_paths.h"

#include "common/gbk_text.h"

std::string JoinPanelPath(std::string_view directory, std::string_view tail) {
  std::string path = std::string(directory) + std::string(tail);
  CollapseDoubledBackslashes(&path);
  CollapseDoubledBackslashes(&path);
  return path;
}
