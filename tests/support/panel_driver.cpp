// Runs the Control panel's real logic, platform and executable-directory rules in whatever
// install it is copied into, with a scripted dialog: message boxes are answered from a queue and
// everything the dialog is asked to do is written to a transcript the test compares.
//
//   panel_driver TRANSCRIPT ACTION...
//     edit:ID=FILE   put the bytes of FILE into edit ID (1000, 1002, 1003)
//     answer:yes|no|cancel|ok   queue the answer to the next message box
//     folder:PATH    queue a folder chooser result; "folder:" is a cancelled chooser
//     init start stop home choose common all ok cancel   the dialog's commands
//     dump:DIR       write each edit's text to DIR/ID
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "panel/panel_controller.h"
#include "platform/clock.h"
#include "platform/system_log.h"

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
  explicit ScriptedView(std::FILE* transcript) : transcript_(transcript) {}

  std::deque<std::string> answers;
  std::deque<std::string> folders;
  std::map<int, std::string> edits;
  bool closed = false;

  std::string GetEditText(EditId edit) override { return edits[static_cast<int>(edit)]; }
  void SetEditText(EditId edit, std::string_view text) override {
    edits[static_cast<int>(edit)] = std::string(text);
  }
  void FocusEdit(EditId edit) override {
    std::fprintf(transcript_, "focus %d\n", static_cast<int>(edit));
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
  bool ChooseFolder(std::string* path) override {
    if (folders.empty()) return false;
    *path = folders.front();
    folders.pop_front();
    return !path->empty();
  }
  void CloseDialog() override {
    closed = true;
    std::fprintf(transcript_, "close\n");
  }

 private:
  std::FILE* transcript_;
};

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::FILE* transcript = std::fopen(argv[1], "we");
  if (transcript == nullptr) return 2;
  std::setvbuf(transcript, nullptr, _IONBF, 0);
  ScriptedView view(transcript);
  PanelController controller(view, plat::SystemClock(), plat::SystemLogSink());

  for (int i = 2; i < argc; ++i) {
    const std::string action = argv[i];
    const size_t colon = action.find(':');
    const std::string verb = action.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : action.substr(colon + 1);
    if (verb == "edit") {
      const size_t equals = value.find('=');
      view.edits[std::stoi(value.substr(0, equals))] = ReadBytes(value.substr(equals + 1));
    } else if (verb == "answer") {
      view.answers.push_back(value);
    } else if (verb == "folder") {
      view.folders.push_back(value);
    } else if (verb == "dump") {
      for (const auto& [id, text] : view.edits) {
        std::ofstream(value + "/" + std::to_string(id), std::ios::binary) << text;
      }
    } else if (verb == "init") {
      controller.OnInitDialog();
    } else if (verb == "start") {
      controller.OnStart();
    } else if (verb == "stop") {
      controller.OnStop();
    } else if (verb == "home") {
      controller.OnHomePage();
    } else if (verb == "choose") {
      controller.OnChooseFolder();
    } else if (verb == "common") {
      controller.OnCommonScripts();
    } else if (verb == "all") {
      controller.OnAllScripts();
    } else if (verb == "ok") {
      controller.OnOk();
    } else if (verb == "cancel") {
      controller.OnCancel();
    } else {
      std::fprintf(stderr, "unknown action %s\n", action.c_str());
      return 2;
    }
  }
  if (!view.answers.empty()) std::fprintf(transcript, "unused answers\n");
  std::fclose(transcript);
  return 0;
}
