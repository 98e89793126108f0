/*
 * Starts the libraries the panel needs, joins the dialog to its controller and runs it until it
 * closes. The two point at each other: the controller gets the dialog as its view, the dialog gets
 * the controller as its commands.
 */
#include <winsock2.h>
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include "panel/panel_controller.h"
#include "panel/win32/folder_browser.h"
#include "panel/win32/message_box.h"
#include "panel/win32/panel_dialog.h"
#include "panel/win32/resource_ids.h"
#include "panel/win32/resources.h"
#include "platform/clock.h"
#include "platform/system_log.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  // Nothing here uses sockets afterwards; a system that cannot start them still says so.
  WSADATA sockets;
  if (WSAStartup(MAKEWORD(2, 2), &sockets) != 0) {
    panel_win32::ShowMessageBox(
        nullptr, panel_win32::LoadResourceString(instance, IDS_SOCKETS_INIT_FAILED),
        MessageIcon::kWarning, MessageButtons::kOk);
    return 0;
  }
  // The folder browser is a shell dialog.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  {
    // The inner block destroys the controller and the dialog before COM and Winsock are shut down.
    panel_win32::PanelDialog dialog(instance, panel_win32::BrowseForFolder);
    PanelController controller(dialog, plat::SystemClock(), plat::SystemLogSink());
    dialog.SetCommands(&controller);
    dialog.Run();
  }
  // CoUninitialize may only balance a CoInitializeEx that succeeded.
  if (com) CoUninitialize();
  WSACleanup();
  return 0;
}
