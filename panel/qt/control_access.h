#pragma once

class QDialog;

namespace panel_qt {

// Ties each list label of the main dialog to the edit below it (buddy and accessible name), so a
// screen reader names the edits by their labels.
void TieLabelsToEdits(QDialog* dialog);

// Gives the main dialog's buttons, which have no mnemonic in the template, an Alt+letter each,
// Chinese style ("开始清除(&S)") where the button has room; no two share a letter.
void GiveButtonsMnemonics(QDialog* dialog);

}  // namespace panel_qt
