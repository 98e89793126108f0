/*
 * Fills one placeholder of a message pattern; "%s" wins even where "%u" stands earlier.
 */
#include "common/message_text.h"

std::string FormatMessageText(std::string_view pattern, std::string_view value) {
  size_t at = pattern.find("%s");
  if (at == std::string_view::npos) at = pattern.find("%u");
  std::string text(pattern);
  if (at != std::string_view::npos) text.replace(at, 2, value);
  return text;
}
