/*
 * Puts a dialog's OK button to the right of its Cancel button by exchanging their x positions when
 * they stand the other way.
 */
#include "CrossPlatformUI.h"

#include <QWidget>
#include <stdexcept>

namespace CrossPlatformUI {

void SetOkCancelLocation(QWidget* okButton, QWidget* cancelButton) {
  if (okButton == nullptr || cancelButton == nullptr) {
    throw std::invalid_argument("CrossPlatformUI.SetOkCancelLocation: a button is missing");
  }
  const int okLeft = okButton->x();
  const int cancelLeft = cancelButton->x();
  // Already in order: OK at 439 and Cancel at 347 return here. With OK at 100 and Cancel at 200
  // the two x values are exchanged, and each button keeps its own y.
  if (cancelLeft < okLeft) return;
  cancelButton->move(okLeft, cancelButton->y());
  okButton->move(cancelLeft, okButton->y());
}

}  // namespace CrossPlatformUI
