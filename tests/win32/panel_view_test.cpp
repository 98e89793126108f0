// The native main dialog: template 102 as the panel's shared template table describes it, the
// GBK texts of its edits, and the commands its loop lets through.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/dialog_template.h"
#include "panel/win32/panel_dialog.h"
#include "platform/code_page.h"

namespace {

using panel_template::ControlKind;
using panel_template::ControlTemplate;
namespace style = panel_template::style;

// The reported length leaves out the closing NUL, hence the one extra unit in the buffer.
// GetWindowTextW returns the characters really copied, and the resize cuts the text to that before
// it is converted.
std::string WindowTextGbk(HWND window) {
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, u'\0');
  int length = GetWindowTextW(window, reinterpret_cast<wchar_t*>(text.data()),
                              static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(length));
  return plat::WideToGbk(text);
}

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// Both button kinds share one window class and differ only in their style bits; the label kinds
// fall through to Static.
const wchar_t* ExpectedClass(ControlKind kind) {
  switch (kind) {
    case ControlKind::kDefaultButton:
    case ControlKind::kButton:
      return L"Button";
    case ControlKind::kEdit:
      return L"Edit";
    default:
      return L"Static";
  }
}

// The template's style bits as the window styles they stand for.
struct StyleBit {
  uint32_t bit;
  LONG windowStyle;
};
constexpr StyleBit kStyleBits[] = {
    {style::kTabStop, WS_TABSTOP},       {style::kGroup, WS_GROUP},
    {style::kMultiLine, ES_MULTILINE},   {style::kWantReturn, ES_WANTRETURN},
    {style::kAutoHScroll, ES_AUTOHSCROLL}, {style::kAutoVScroll, ES_AUTOVSCROLL},
    {style::kHScroll, WS_HSCROLL},       {style::kVScroll, WS_VSCROLL},
};

// Writes down each command in the order it arrives, so a test can compare the whole sequence at
// once. OnCancel also closes the dialog, so a test that enters Run posts its cancel last, after
// the commands it wants recorded.
class RecordingCommands : public PanelCommands {
 public:
  explicit RecordingCommands(PanelView* view) : view_(view) {}
  std::vector<std::string> calls;

  void OnInitDialog() override { calls.push_back("init"); }
  void OnStart() override { calls.push_back("start"); }
  void OnStop() override { calls.push_back("stop"); }
  void OnHomePage() override { calls.push_back("home"); }
  void OnChooseFolder() override { calls.push_back("choose"); }
  void OnCommonScripts() override { calls.push_back("common"); }
  void OnAllScripts() override { calls.push_back("all"); }
  void OnOk() override { calls.push_back("ok"); }
  void OnCancel() override {
    calls.push_back("cancel");
    view_->CloseDialog();
  }

 private:
  PanelView* view_;
};

class PanelWindow : public testing::Test {
 protected:
  // The dialog is declared before the commands because they take its address; members are built in
  // this order and destroyed in reverse.
  panel_win32::PanelDialog dialog{GetModuleHandleW(nullptr), nullptr};
  RecordingCommands commands{&dialog};

  void SetUp() override {
    // The commands have to be attached before Create, since the "init" call made while the dialog
    // is created is part of what the tests expect.
    dialog.SetCommands(&commands);
    ASSERT_TRUE(dialog.Create()) << GetLastError();
  }
};

TEST_F(PanelWindow, ControlsAreThoseOfTheTemplateInTabOrder) {
  const panel_template::DialogTemplate& expected = panel_template::MainDialogTemplate();
  HWND window = dialog.Window();
  EXPECT_EQ(WindowTextGbk(window), expected.caption);
  RECT client;
  GetClientRect(window, &client);
  // Template sizes are in dialog units, which depend on the dialog's font. With left and top at 0,
  // the mapped right and bottom are the client width and height in pixels.
  RECT size{0, 0, expected.width, expected.height};
  MapDialogRect(window, &size);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);
  const LONG dialogStyle = GetWindowLongW(window, GWL_STYLE);
  EXPECT_EQ(dialogStyle & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
            WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  EXPECT_EQ(dialogStyle & WS_THICKFRAME, 0);

  // Child windows are walked in sibling order, which is also the tab order, in step with the
  // template's list. A control that is missing, added or moved therefore shows up as a mismatch.
  HWND control = GetWindow(window, GW_CHILD);
  for (const ControlTemplate& item : expected.controls) {
    SCOPED_TRACE(item.text);
    ASSERT_NE(control, nullptr);
    if (item.id == panel_template::kNoControlId) {
      // Only the low 16 bits are compared, so an id reported as -1 and one reported as 0xFFFF both
      // count as "no id".
      EXPECT_EQ(static_cast<uint16_t>(GetDlgCtrlID(control)), 0xFFFF);
    } else {
      EXPECT_EQ(GetDlgCtrlID(control), item.id);
      // The lookup by id must lead back to this same window; if two controls shared an id, it
      // would find only one of them.
      EXPECT_EQ(GetDlgItem(window, item.id), control);
    }
    EXPECT_EQ(ClassName(control), ExpectedClass(item.kind));
    EXPECT_EQ(WindowTextGbk(control), item.text);

    const LONG styles = GetWindowLongW(control, GWL_STYLE);
    EXPECT_TRUE(styles & WS_VISIBLE);
    // The low 16 style bits belong to the window class, and WS_TABSTOP at 0x10000 is the lowest
    // general style in the table. Buttons and labels are thus checked for four entries only: tab
    // stop, group and the two scroll bars.
    for (const StyleBit& bit : kStyleBits) {
      // Edit styles share their values with other classes' own bits.
      if (item.kind != ControlKind::kEdit && bit.windowStyle < 0x10000) continue;
      EXPECT_EQ((styles & bit.windowStyle) != 0, (item.styles & bit.bit) != 0) << bit.bit;
    }
    if (item.styles & style::kBorder) {
      // The dialog manager draws a bordered edit with a sunken client edge instead.
      EXPECT_TRUE((styles & WS_BORDER) || (GetWindowLongW(control, GWL_EXSTYLE) & WS_EX_CLIENTEDGE));
    }
    switch (item.kind) {
      case ControlKind::kDefaultButton:
        // The button and label types are numbers in the low bits, not flags. BS_PUSHBUTTON and
        // SS_LEFT are 0, so they can only be recognised by masking and comparing.
        EXPECT_EQ(styles & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        break;
      case ControlKind::kButton:
        EXPECT_EQ(styles & BS_TYPEMASK, BS_PUSHBUTTON);
        break;
      case ControlKind::kLeftLabel:
        EXPECT_EQ(styles & SS_TYPEMASK, SS_LEFT);
        break;
      case ControlKind::kCentredLabel:
        EXPECT_EQ(styles & SS_TYPEMASK, SS_CENTER);
        break;
      default:
        break;
    }

    // Position and size are each converted on their own, as the dialog manager does.
    RECT expectedRect{item.x, item.y, item.width, item.height};
    // Mapping the right edge and subtracting could be a pixel off. At 6 pixels per 4 units, x 1
    // and width 1 each round from 1.5 to 2, while the edge at 2 maps to 3 and would leave a width
    // of 1.
    MapDialogRect(window, &expectedRect);
    RECT actual;
    GetWindowRect(control, &actual);
    // GetWindowRect answers in screen coordinates, but template positions count from the dialog's
    // client area. The rectangle is converted as two points, its corners.
    MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expectedRect.left);
    EXPECT_EQ(actual.top, expectedRect.top);
    EXPECT_EQ(actual.right - actual.left, expectedRect.right);
    EXPECT_EQ(actual.bottom - actual.top, expectedRect.bottom);
    control = GetWindow(control, GW_HWNDNEXT);
  }
  EXPECT_EQ(control, nullptr) << "a control the template lacks";

  // The About entry at the end of the window menu.
  HMENU menu = GetSystemMenu(window, FALSE);
  ASSERT_NE(menu, nullptr);
  const int last = GetMenuItemCount(menu) - 1;
  // Windows uses the low four bits of a system command id itself, so an added entry needs an id
  // that is a multiple of 16 and below 0xF000.
  EXPECT_EQ(GetMenuItemID(menu, last), 0x0010u);
  wchar_t about[64] = {};
  GetMenuStringW(menu, last, about, 64, MF_BYPOSITION);
  EXPECT_EQ(plat::WideToGbk(reinterpret_cast<const char16_t*>(about)),
            panel_template::kAboutMenuText);
  // Creating the dialog calls the init command exactly once and no other.
  EXPECT_EQ(commands.calls, std::vector<std::string>{"init"});
}

TEST_F(PanelWindow, EditTextsRoundTripAsGbk) {
  const std::string gbk = "D:\\网站\\新闻\r\n<script>恶意</script>\r\n";
  dialog.SetEditText(EditId::kContent, gbk);
  // The control holds the characters, not the bytes.
  wchar_t shown[64] = {};
  // The control is read directly by its id, past GetEditText, so that two conversions with
  // matching errors could not cancel out.
  GetDlgItemTextW(dialog.Window(), 1003, shown, 64);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(shown)),
            u"D:\\网站\\新闻\r\n<script>恶意</script>\r\n");
  EXPECT_EQ(dialog.GetEditText(EditId::kContent), gbk);
  // Filling one edit leaves the others alone.
  EXPECT_EQ(dialog.GetEditText(EditId::kDirectories), "");
  // A window text ends at its first NUL.
  dialog.SetEditText(EditId::kScriptTypes, std::string(".php\r\n\0.asp", 12));
  // The explicit length of 12 carries the text past the inner NUL: 6 bytes up to the line end, the
  // NUL, 4 for ".asp" and the literal's own terminator. Only the first 6 come back.
  EXPECT_EQ(dialog.GetEditText(EditId::kScriptTypes), ".php\r\n");
}

TEST_F(PanelWindow, EscapeNeverReachesTheCommandsButtonsDo) {
  HWND window = dialog.Window();
  // Everything is posted before Run, because Run does not return until the dialog closes; the
  // queue then delivers the messages in this order. Standard dialog handling turns Escape into
  // IDCANCEL, which would show as a "cancel" right after "init".
  PostMessageW(GetDlgItem(window, 1004), WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1004, BN_CLICKED), 0);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1008, BN_CLICKED), 0);
  // An edit's own notification is no command.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(1000, EN_CHANGE), 0);
  // This is the cancel that closes the dialog, so it must stay the last message posted.
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  dialog.Run();
  EXPECT_EQ(commands.calls, (std::vector<std::string>{"init", "start", "all", "cancel"}));
  EXPECT_FALSE(IsWindowVisible(window));
}

}  // namespace
