#pragma once
// Shared pieces of the Qt view's tests: a PanelCommands that records what reaches it, a shown
// dialog, and a way to answer a modal window that a call is about to open.
#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <typeinfo>
#include <string>
#include <vector>

#include "panel/panel_commands.h"
#include "panel/qt/panel_dialog.h"

#include <gtest/gtest.h>

class RecordingCommands : public PanelCommands {
 public:
  std::vector<std::string> calls;
  // Set to let OnCancel close the dialog as the real controller does.
  PanelView* closeOnCancel = nullptr;
  std::function<void()> onInit;

  void OnInitDialog() override {
    calls.push_back("OnInitDialog");
    if (onInit) onInit();
  }
  void OnStart() override { calls.push_back("OnStart"); }
  void OnStop() override { calls.push_back("OnStop"); }
  void OnHomePage() override { calls.push_back("OnHomePage"); }
  void OnChooseFolder() override { calls.push_back("OnChooseFolder"); }
  void OnCommonScripts() override { calls.push_back("OnCommonScripts"); }
  void OnAllScripts() override { calls.push_back("OnAllScripts"); }
  void OnOk() override { calls.push_back("OnOk"); }
  void OnCancel() override {
    calls.push_back("OnCancel");
    if (closeOnCancel) closeOnCancel->CloseDialog();
  }
};

// A main dialog shown (not modally) and active, wired to recording commands.
class ShownDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog.SetCommands(&commands);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }

  template <class T>
  T* Child(const char* name) {
    T* child = dialog.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  PanelDialog dialog;
  RecordingCommands commands;
};

// Runs `act` once a window of type T is the active popup or modal window. Make it before the
// call that opens the window; the test fails if no such window has shown up by the time it goes
// out of scope. A window that does not show up in time has whatever modal window is open hidden,
// so the test cannot hang.
template <class T>
class WhenShown {
 public:
  explicit WhenShown(std::function<void(T*)> act)
      : act_(std::move(act)), deadline_(10000) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    poll_.start(5);
  }
  ~WhenShown() { EXPECT_TRUE(acted_) << "no " << typeid(T).name() << " appeared"; }
  WhenShown(const WhenShown&) = delete;
  WhenShown& operator=(const WhenShown&) = delete;

 private:
  void Poll() {
    QWidget* top = QApplication::activePopupWidget();
    if (!top) top = QApplication::activeModalWidget();
    if (T* window = dynamic_cast<T*>(top); window && window->isVisible()) {
      poll_.stop();
      acted_ = true;
      act_(window);
    } else if (deadline_.hasExpired()) {
      poll_.stop();
      if (top) top->hide();
    }
  }

  std::function<void(T*)> act_;
  QDeadlineTimer deadline_;
  QTimer poll_;
  bool acted_ = false;
};
