/*
 * Translates the panel's icon, button and answer values to and from those of MessageBoxW, so
 * callers handle no Windows constants.
 */
#include "panel/win32/message_box.h"

#include <string>

#include "panel/win32/resources.h"

namespace panel_win32 {
namespace {

UINT IconFlag(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kError:
      return MB_ICONERROR;
    case MessageIcon::kWarning:
      return MB_ICONWARNING;
    case MessageIcon::kQuestion:
      return MB_ICONQUESTION;
    case MessageIcon::kInformation:
      break;
  }
  return MB_ICONINFORMATION;
}

// The break cases here and in IconFlag share the final return, which also gives an unlisted value
// a usable flag.
UINT ButtonsFlag(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk:
      return MB_OK;
    case MessageButtons::kYesNo:
      return MB_YESNO;
    case MessageButtons::kYesNoCancel:
      break;
  }
  return MB_YESNOCANCEL;
}

}  // namespace

MessageAnswer ShowMessageBox(HWND owner, std::u16string_view text, MessageIcon icon,
                             MessageButtons buttons) {
  // A view need not end in a NUL, which MessageBoxW requires; the copy supplies one.
  const std::u16string body(text);
  const std::u16string caption = ApplicationName();
  switch (MessageBoxW(owner, reinterpret_cast<const wchar_t*>(body.c_str()),
                      reinterpret_cast<const wchar_t*>(caption.c_str()),
                      IconFlag(icon) | ButtonsFlag(buttons))) {
    case IDYES:
      return MessageAnswer::kYes;
    case IDNO:
      return MessageAnswer::kNo;
    case IDOK:
      return MessageAnswer::kOk;
    case IDCANCEL:
      return MessageAnswer::kCancel;
    default:
      break;
  }
  // Reached when MessageBoxW returns 0 on failure. The substitute is never Yes, so a question
  // nobody saw is not taken as agreement.
  switch (buttons) {
    case MessageButtons::kOk:
      return MessageAnswer::kOk;
    case MessageButtons::kYesNo:
      return MessageAnswer::kNo;
    case MessageButtons::kYesNoCancel:
      break;
  }
  return MessageAnswer::kCancel;
}

}  // namespace panel_win32
