#pragma once
#include <string>

#include "panel/panel_commands.h"
#include "panel/panel_view.h"
#include "platform/clock.h"
#include "platform/system_log.h"

// The whole behaviour of the main dialog, apart from any toolkit.
class PanelController : public PanelCommands {
 public:
  PanelController(PanelView& view, plat::Clock& clock, plat::SystemLog& systemLog);

  void OnInitDialog() override;
  void OnStart() override;
  void OnStop() override;
  void OnHomePage() override;
  void OnChooseFolder() override;
  void OnCommonScripts() override;
  void OnAllScripts() override;
  void OnOk() override;
  void OnCancel() override;

 private:
  void TakeEdits();
  void ShowTexts();
  // Makes the configuration directory below `exeDirectory` when it is missing; false after
  // telling the user why it cannot be used (`inaccessible` when it is still not there).
  bool EnsureConfigDirectory(const std::string& exeDirectory, MessageIcon icon,
                             std::string_view inaccessible);

  PanelView& view_;
  plat::Clock& clock_;
  plat::SystemLog& systemLog_;
  // Set while the dialog opens; both stay empty when the executable directory is unknown.
  std::string executableDirectory_;
  std::string settingsPath_;
  std::string directoryText_;
  std::string scriptTypeText_;
  std::string contentText_;
};
