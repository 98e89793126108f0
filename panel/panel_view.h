#pragma once
#include <string>
#include <string_view>

// What the Control panel's logic needs of its dialog. Texts are GBK with CR LF line ends.

// The three edits, by their control IDs.
enum class EditId { kDirectories = 1000, kScriptTypes = 1002, kContent = 1003 };

enum class MessageIcon { kError, kWarning, kQuestion, kInformation };
enum class MessageButtons { kOk, kYesNo, kYesNoCancel };
enum class MessageAnswer { kOk, kYes, kNo, kCancel };
enum class FolderChoice { kChosen, kCancelled, kNoDrivePath };

class PanelView {
 public:
  virtual ~PanelView() = default;
  virtual std::string GetEditText(EditId edit) = 0;
  virtual void SetEditText(EditId edit, std::string_view text) = 0;
  virtual void FocusEdit(EditId edit) = 0;
  // Modal; the caption is the application's name. Returns the button pressed (closing the box
  // counts as Cancel where there is one, otherwise as OK or No).
  virtual MessageAnswer ShowMessage(std::string_view text, MessageIcon icon,
                                    MessageButtons buttons) = 0;
  // The platform's folder browser, owned by the dialog, opened at the root of the drive of
  // `firstDirectory` (the first listed directory, GBK; see plat::FolderBrowserStart). kChosen
  // with the folder's drive-form path; kNoDrivePath with the folder as the platform names it
  // (GBK, for a message) when it has no drive-form path; kCancelled leaves `path` alone.
  virtual FolderChoice ChooseFolder(std::string_view firstDirectory, std::string* path) = 0;
  // Ends the dialog (and with it the application).
  virtual void CloseDialog() = 0;
};
