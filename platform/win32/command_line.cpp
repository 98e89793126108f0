/*
 * Prepares the text around starting a program: tests how a command line begins, quotes single
 * arguments so they survive parsing, and turns system error numbers into GBK messages.
 */
#include "platform/win32/command_line.h"

#include <windows.h>

#include "platform/code_page.h"

namespace plat::win {

bool NamesProgram(std::u16string_view commandLine) {
  return !commandLine.empty() && commandLine.front() != u' ' && commandLine.front() != u'\t';
}

std::u16string QuoteArgument(std::u16string_view argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string_view::npos) {
    return std::u16string(argument);
  }
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // Each backslash before a quote is doubled and one more escapes the quote itself: a\"b, with
      // one backslash, gets three.
      quoted.append(backslashes * 2 + 1, u'\\');
    } else {
      // Before any other character backslashes are literal: C:\a b keeps its single one.
      quoted.append(backslashes, u'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  // Before the closing quote every backslash is doubled, or the last would escape it.
  quoted.append(backslashes * 2, u'\\');
  quoted.push_back(u'"');
  return quoted;
}

std::string ErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in `text`, hence the cast here and the
  // LocalFree below.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message;
  if (length > 0 && text != nullptr) message.assign(reinterpret_cast<const char16_t*>(text), length);
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == u'\n' || message.back() == u'\r' ||
                              message.back() == u' ' || message.back() == u'.')) {
    message.pop_back();
  }
  if (message.empty()) return "error " + std::to_string(error);
  return WideToGbk(message);
}

}  // namespace plat::win
