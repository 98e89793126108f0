#include "panel/panel_controller.h"

PanelController::PanelController(PanelView& view, plat::Clock& clock, plat::SystemLog& systemLog)
    : view_(view), clock_(clock), systemLog_(systemLog) {}

void PanelController::TakeEdits() {
  directoryText_ = view_.GetEditText(EditId::kDirectories);
  scriptTypeText_ = view_.GetEditText(EditId::kScriptTypes);
  contentText_ = view_.GetEditText(EditId::kContent);
}

void PanelController::ShowTexts() {
  view_.SetEditText(EditId::kDirectories, directoryText_);
  view_.SetEditText(EditId::kScriptTypes, scriptTypeText_);
  view_.SetEditText(EditId::kContent, contentText_);
}

void PanelController::OnOk() {
  TakeEdits();
  view_.CloseDialog();
}

void PanelController::OnCancel() { view_.CloseDialog(); }
