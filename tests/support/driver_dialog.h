#pragma once
#include <memory>

#include "panel/panel_commands.h"
#include "panel/panel_view.h"

// A real dialog under the panel driver: its edits hold the texts and the commands are clicks on
// its buttons.
class DriverDialog {
 public:
  virtual ~DriverDialog() = default;
  virtual PanelView& View() = 0;
  // Routes the dialog's commands to `commands` and shows it.
  virtual void Attach(PanelCommands* commands) = 0;
  virtual void Click(int id) = 0;
  // The framework's OK command.
  virtual void Accept() = 0;
};

// The dialog of this build, ready to attach; null, after saying why on stderr, when the build has
// none.
std::unique_ptr<DriverDialog> MakeDriverDialog(int& argc, char** argv);
