// Runs the Control panel's real logic, platform and executable-directory rules in whatever
// install it is copied into, with a scripted dialog: message boxes are answered from a queue and
// everything the dialog is asked to do is written to a transcript the test compares.
//
//   panel_driver [--qt] TRANSCRIPT ACTION...
//     --qt           use the real Qt dialog (offscreen): edits are its widgets and the commands are
//                    clicks on its buttons; only message boxes and the folder browser are scripted
//                    (refused where the build has no Qt dialog)
//     edit:ID=FILE   put the bytes of FILE into edit ID (1000, 1002, 1003)
//     answer:yes|no|cancel|ok   queue the answer to the next message box
//     folder:PATH    queue a folder chooser result; "folder:" is a cancelled chooser,
//                    "folder:outside:NAME" a folder with no drive-form path
//     init start stop home choose common all ok cancel   the dialog's commands
//     dump:DIR       write each edit's text to DIR/ID
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "panel/panel_controller.h"
#include "platform/clock.h"
#include "platform/folder_path.h"
#include "platform/system_log.h"
#include "tests/support/driver_dialog.h"

// The transcript is no file a started Monitor may inherit.
#ifndef QOD_TRANSCRIPT_MODE
#define QOD_TRANSCRIPT_MODE "we"
#endif

namespace {

const char* IconName(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kError: return "error";
    case MessageIcon::kWarning: return "warning";
    case MessageIcon::kQuestion: return "question";
    case MessageIcon::kInformation: return "information";
  }
  return "?";
}

const char* ButtonsName(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::kOk: return "ok";
    case MessageButtons::kYesNo: return "yesno";
    case MessageButtons::kYesNoCancel: return "yesnocancel";
  }
  return "?";
}

class ScriptedView : public PanelView {
 public:
  ScriptedView(std::FILE* transcript, PanelView* dialog)
      : transcript_(transcript), dialog_(dialog) {}

  std::deque<std::string> answers;
  std::deque<std::string> folders;
  std::map<int, std::string> edits;
  bool closed = false;

  std::string GetEditText(EditId edit) override {
    return dialog_ ? dialog_->GetEditText(edit) : edits[static_cast<int>(edit)];
  }
  void SetEditText(EditId edit, std::string_view text) override {
    if (dialog_) {
      dialog_->SetEditText(edit, text);
    } else {
      edits[static_cast<int>(edit)] = std::string(text);
    }
  }
  void FocusEdit(EditId edit) override {
    std::fprintf(transcript_, "focus %d\n", static_cast<int>(edit));
    if (dialog_) dialog_->FocusEdit(edit);
  }
  MessageAnswer ShowMessage(std::string_view text, MessageIcon icon,
                            MessageButtons buttons) override {
    std::fprintf(transcript_, "message %s %s\n%.*s\n", IconName(icon), ButtonsName(buttons),
                 static_cast<int>(text.size()), text.data());
    std::string answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    } else if (buttons != MessageButtons::kOk) {
      std::fprintf(transcript_, "unanswered\n");
    }
    if (answer == "yes") return MessageAnswer::kYes;
    if (answer == "no") return MessageAnswer::kNo;
    if (answer == "cancel") return MessageAnswer::kCancel;
    if (buttons == MessageButtons::kYesNo) return MessageAnswer::kNo;
    return buttons == MessageButtons::kOk ? MessageAnswer::kOk : MessageAnswer::kCancel;
  }
  // A folder "outside:<name>" is one the platform cannot name in drive form.
  FolderChoice ChooseFolder(std::string_view firstDirectory, std::string* path) override {
    std::fprintf(transcript_, "chooser at %s\n", plat::FolderBrowserStart(firstDirectory).c_str());
    if (folders.empty()) return FolderChoice::kCancelled;
    std::string folder = folders.front();
    folders.pop_front();
    if (folder.empty()) return FolderChoice::kCancelled;
    if (folder.starts_with("outside:")) {
      *path = folder.substr(8);
      return FolderChoice::kNoDrivePath;
    }
    *path = folder;
    return FolderChoice::kChosen;
  }
  void CloseDialog() override {
    closed = true;
    std::fprintf(transcript_, "close\n");
    if (dialog_) dialog_->CloseDialog();
  }

 private:
  std::FILE* transcript_;
  PanelView* dialog_;
};

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool qt = argc > 1 && std::string(argv[1]) == "--qt";
  if (qt) ++first;
  if (argc <= first) return 2;
  std::FILE* transcript = std::fopen(argv[first], QOD_TRANSCRIPT_MODE);
  if (transcript == nullptr) return 2;
  std::setvbuf(transcript, nullptr, _IONBF, 0);

  std::unique_ptr<DriverDialog> dialog;
  if (qt) {
    dialog = MakeDriverDialog(argc, argv);
    if (!dialog) return 2;
  }

  ScriptedView view(transcript, dialog ? &dialog->View() : nullptr);
  PanelController controller(view, plat::SystemClock(), plat::SystemLogSink());
  if (dialog) dialog->Attach(&controller);
  // A command as the user gives it: a click on the real button, or a direct call.
  auto command = [&](int id, void (PanelController::*handler)()) {
    if (dialog) {
      dialog->Click(id);
    } else {
      (controller.*handler)();
    }
  };

  for (int i = first + 1; i < argc; ++i) {
    const std::string action = argv[i];
    const size_t colon = action.find(':');
    const std::string verb = action.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : action.substr(colon + 1);
    if (verb == "edit") {
      const size_t equals = value.find('=');
      view.SetEditText(static_cast<EditId>(std::stoi(value.substr(0, equals))),
                       ReadBytes(value.substr(equals + 1)));
    } else if (verb == "answer") {
      view.answers.push_back(value);
    } else if (verb == "folder") {
      view.folders.push_back(value);
    } else if (verb == "dump") {
      for (int id : {1000, 1002, 1003}) {
        if (!dialog && !view.edits.contains(id)) continue;
        std::ofstream(value + "/" + std::to_string(id), std::ios::binary)
            << view.GetEditText(static_cast<EditId>(id));
      }
    } else if (verb == "init") {
      controller.OnInitDialog();
    } else if (verb == "start") {
      command(1004, &PanelController::OnStart);
    } else if (verb == "stop") {
      command(1010, &PanelController::OnStop);
    } else if (verb == "home") {
      command(1006, &PanelController::OnHomePage);
    } else if (verb == "choose") {
      command(1005, &PanelController::OnChooseFolder);
    } else if (verb == "common") {
      command(1007, &PanelController::OnCommonScripts);
    } else if (verb == "all") {
      command(1008, &PanelController::OnAllScripts);
    } else if (verb == "ok") {
      if (dialog) {
        dialog->Accept();
      } else {
        controller.OnOk();
      }
    } else if (verb == "cancel") {
      command(2, &PanelController::OnCancel);
    } else {
      std::fprintf(stderr, "unknown action %s\n", action.c_str());
      return 2;
    }
  }
  if (!view.answers.empty()) std::fprintf(transcript, "unused answers\n");
  std::fclose(transcript);
  return 0;
}
