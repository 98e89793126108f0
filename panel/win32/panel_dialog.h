#pragma once
#include <windows.h>

#include <string>
#include <string_view>

#include "panel/panel_commands.h"
#include "panel/panel_view.h"

namespace panel_win32 {

// The folder browser the dialog opens (BrowseForFolder); none answers every choice as cancelled.
using FolderBrowser = FolderChoice (*)(HWND owner, std::string_view firstDirectory,
                                       std::string* path);

// The Control panel's main dialog from template 102: routes every command to PanelCommands and
// does nothing on its own beyond showing.
class PanelDialog : public PanelView {
 public:
  PanelDialog(HINSTANCE instance, FolderBrowser browseForFolder);
  ~PanelDialog() override;
  PanelDialog(const PanelDialog&) = delete;
  PanelDialog& operator=(const PanelDialog&) = delete;

  void SetCommands(PanelCommands* commands);
  // Creates the dialog, which lets the commands load it; false when the template cannot be made.
  bool Create();
  // Runs the dialog (creating it first if need be) until CloseDialog; returns its result.
  INT_PTR Run();
  HWND Window() const { return window_; }

  std::string GetEditText(EditId edit) override;
  void SetEditText(EditId edit, std::string_view text) override;
  void FocusEdit(EditId edit) override;
  MessageAnswer ShowMessage(std::string_view text, MessageIcon icon,
                            MessageButtons buttons) override;
  FolderChoice ChooseFolder(std::string_view firstDirectory, std::string* path) override;
  void CloseDialog() override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  bool OnCommand(int id);
  void PaintMinimised();

  HINSTANCE instance_;
  FolderBrowser browseForFolder_;
  PanelCommands* commands_ = nullptr;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  HFONT titleFont_ = nullptr;
  bool closed_ = false;
  INT_PTR result_ = 0;
};

}  // namespace panel_win32
