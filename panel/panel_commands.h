#pragma once

// The dialog's commands, by the IDs of the controls that send them.
class PanelCommands {
 public:
  virtual ~PanelCommands() = default;
  virtual void OnInitDialog() = 0;    // the dialog's controls exist and are empty
  virtual void OnStart() = 0;         // 1004 "开始清除"
  virtual void OnStop() = 0;          // 1010 "停止清除"
  virtual void OnHomePage() = 0;      // 1006 "官方网站"
  virtual void OnChooseFolder() = 0;  // 1005 "选择目录 ..."
  virtual void OnCommonScripts() = 0; // 1007
  virtual void OnAllScripts() = 0;    // 1008
  virtual void OnOk() = 0;            // 1: the framework's OK command
  virtual void OnCancel() = 0;        // 2 "关闭", the close box and the window menu's close
};
