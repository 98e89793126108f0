/*
 * Shows the main dialog and stands between Windows and the panel's logic. Run pumps messages to
 * DialogProc, which finds the object through the window and hands over to OnMessage; button clicks
 * go on to the commands object. That object works back through the PanelView methods, which
 * convert between GBK and the UTF-16 of the controls. SetCommands has to come before Create or
 * Run, because the commands load the dialog during its initialisation.
 */
#include "panel/win32/panel_dialog.h"

#include "panel/win32/about_box.h"
#include "panel/win32/message_box.h"
#include "panel/win32/resource_ids.h"
#include "panel/win32/resources.h"
#include "platform/code_page.h"

namespace panel_win32 {
namespace {

// The UTF-16 of the code-page calls is the W calls' wchar_t.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

PanelDialog::PanelDialog(HINSTANCE instance, FolderBrowser browseForFolder)
    : instance_(instance), browseForFolder_(browseForFolder), icon_(ApplicationIcon(instance)) {}

PanelDialog::~PanelDialog() {
  if (window_ != nullptr) DestroyWindow(window_);
  // Only after the window: the title keeps using the font until it is gone.
  if (titleFont_ != nullptr) DeleteObject(titleFont_);
}

void PanelDialog::SetCommands(PanelCommands* commands) { commands_ = commands; }

bool PanelDialog::Create() {
  if (window_ != nullptr) return true;
  // Reset before the window exists, so a CloseDialog called during initialisation still counts and
  // Run's loop never starts.
  closed_ = false;
  // Modeless under a loop of our own, so Escape can be kept from the dialog's keyboard handling.
  return CreateDialogParamW(instance_, MAKEINTRESOURCEW(IDD_PANEL_DIALOG), nullptr, DialogProc,
                            reinterpret_cast<LPARAM>(this)) != nullptr;
}

INT_PTR PanelDialog::Run() {
  if (!Create()) return -1;
  MSG message;
  while (!closed_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // Leave the quit for whoever runs the next loop out.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    // On an error the message was not filled in and must not be dispatched; result_ keeps its
    // value.
    if (got == -1) break;
    // Escape never closes this dialog, and never reaches an edit, which would pass it on as a
    // close.
    if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) continue;
    // Handles Tab, arrows and Enter, and dispatches what it accepts, so such a message must not be
    // dispatched again.
    if (IsDialogMessageW(window_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return result_;
}

// The object arrives as the parameter of WM_INITDIALOG and is kept in DWLP_USER. Messages sent
// before that, such as WM_SETFONT, find null there and get the default handling.
INT_PTR CALLBACK PanelDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<PanelDialog*>(lParam);
    SetWindowLongPtrW(window, DWLP_USER, lParam);
    // CreateDialogParamW has not returned yet, but OnInitDialog already needs the handle.
    dialog->window_ = window;
  }
  auto* dialog = reinterpret_cast<PanelDialog*>(GetWindowLongPtrW(window, DWLP_USER));
  return dialog != nullptr ? dialog->OnMessage(message, wParam, lParam) : FALSE;
}

INT_PTR PanelDialog::OnMessage(UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      OnInitDialog();
      // The focus goes to the first tab stop: Start.
      return TRUE;
    case WM_COMMAND:
      // The high word is the notification code. BN_CLICKED is 0, so an edit's EN_CHANGE (0x0300)
      // is filtered out here.
      return HIWORD(wParam) == BN_CLICKED && OnCommand(LOWORD(wParam)) ? TRUE : FALSE;
    case WM_SYSCOMMAND:
      // Windows uses the low four bits of a system command itself, so they are masked off: 0x0013
      // still matches 0x0010.
      if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
        ShowAboutBox(instance_, window_);
        return TRUE;
      }
      return FALSE;
    case WM_PAINT:
      // A window that is not minimised is left to the dialog manager's own painting.
      if (!IsIconic(window_)) return FALSE;
      PaintMinimised();
      return TRUE;
    case WM_QUERYDRAGICON:
      // For this message a dialog procedure returns the value itself, without DWLP_MSGRESULT.
      return reinterpret_cast<INT_PTR>(icon_);
    default:
      return FALSE;
  }
}

void PanelDialog::OnInitDialog() {
  const std::u16string about = LoadResourceString(instance_, IDS_ABOUTBOX);
  // Without the string there would be an entry with no text, so the menu stays as it is.
  if (!about.empty()) {
    HMENU menu = GetSystemMenu(window_, FALSE);
    if (menu != nullptr) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, Wide(about));
    }
  }
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  titleFont_ = CreateFontW(22, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                           OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS,
                           L"宋体");
  SendDlgItemMessageW(window_, IDC_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), TRUE);
  // Comes last, once the window has its icons and title font and the edits can be filled.
  if (commands_ != nullptr) commands_->OnInitDialog();
}

bool PanelDialog::OnCommand(int id) {
  if (commands_ == nullptr) return false;
  switch (id) {
    case IDC_START:
      commands_->OnStart();
      return true;
    case IDC_STOP:
      commands_->OnStop();
      return true;
    case IDC_HOME_PAGE:
      commands_->OnHomePage();
      return true;
    case IDC_CHOOSE_FOLDER:
      commands_->OnChooseFolder();
      return true;
    case IDC_COMMON_SCRIPTS:
      commands_->OnCommonScripts();
      return true;
    case IDC_ALL_SCRIPTS:
      commands_->OnAllScripts();
      return true;
    case IDOK:
      commands_->OnOk();
      return true;
    // "关闭", the close box and the window menu's close.
    case IDCANCEL:
      commands_->OnCancel();
      return true;
    default:
      return false;
  }
}

// BeginPaint and EndPaint must pair up, or the window stays invalid and WM_PAINT keeps coming.
void PanelDialog::PaintMinimised() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window_, &paint);
  SendMessageW(window_, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
  RECT client;
  GetClientRect(window_, &client);
  const int iconWidth = GetSystemMetrics(SM_CXICON);
  const int iconHeight = GetSystemMetrics(SM_CYICON);
  // Centres the icon, rounding odd space up: a client width of 37 and an icon of 32 give (37 - 32
  // + 1) / 2 = 3.
  DrawIcon(dc, (client.right - client.left - iconWidth + 1) / 2,
           (client.bottom - client.top - iconHeight + 1) / 2, icon_);
  EndPaint(window_, &paint);
}

std::string PanelDialog::GetEditText(EditId edit) {
  HWND control = GetDlgItem(window_, static_cast<int>(edit));
  // The reported length leaves out the NUL that GetWindowTextW writes. Five characters need a
  // buffer of six, and the resize below cuts it back to five.
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, u'\0');
  const int length = GetWindowTextW(control, reinterpret_cast<wchar_t*>(text.data()),
                                    static_cast<int>(text.size()));
  text.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return plat::WideToGbk(text);
}

void PanelDialog::SetEditText(EditId edit, std::string_view text) {
  // A window text ends at its first NUL, as the wide string's c_str() does.
  SetDlgItemTextW(window_, static_cast<int>(edit), Wide(plat::GbkToWide(text)));
}

void PanelDialog::FocusEdit(EditId edit) {
  // Unlike a bare SetFocus, this message also keeps the dialog manager's default button in step.
  // TRUE says that wParam is a control handle.
  SendMessageW(window_, WM_NEXTDLGCTL,
               reinterpret_cast<WPARAM>(GetDlgItem(window_, static_cast<int>(edit))), TRUE);
}

MessageAnswer PanelDialog::ShowMessage(std::string_view text, MessageIcon icon,
                                       MessageButtons buttons) {
  return ShowMessageBox(window_, plat::GbkToWide(text), icon, buttons);
}

FolderChoice PanelDialog::ChooseFolder(std::string_view firstDirectory, std::string* path) {
  if (browseForFolder_ == nullptr) return FolderChoice::kCancelled;
  return browseForFolder_(window_, firstDirectory, path);
}

void PanelDialog::CloseDialog() {
  // Run's loop sees the flag after the current message. window_ stays set, so the destructor still
  // destroys the window.
  closed_ = true;
  result_ = IDCANCEL;
  if (window_ != nullptr) EndDialog(window_, IDCANCEL);
}

}  // namespace panel_win32
