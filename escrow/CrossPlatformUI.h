// Button order: the OK button of a dialog stands to the right of its Cancel
// button, as the Mac's guidelines have it.
#pragma once

class QWidget;

namespace CrossPlatformUI {

// Exchanges the two buttons' horizontal positions when the Cancel button
// stands at or right of the OK button; nothing else of them changes.
// Throws std::invalid_argument, changing nothing, when a button is missing.
void SetOkCancelLocation(QWidget* okButton, QWidget* cancelButton);

}  // namespace CrossPlatformUI
