// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/go_to_frame_dialog.h"

#include <QInputDialog>

void setUpGoToFrameDialog(QInputDialog& dialog, std::int32_t count, std::int32_t current) {
  dialog.setObjectName(QStringLiteral("GoToFrame"));
  dialog.setWindowTitle(QStringLiteral(" Go to frame"));
  // Text input rather than a number spin box, so whatever is typed comes back for the window to
  // check; a count of 12 gives "Frame number (1 to 12):".
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setLabelText(QStringLiteral("Frame number (1 to %1):").arg(count));
  dialog.setTextValue(QString::number(current));
}

std::optional<QString> GoToFrameDialog::askFrameNumber(QWidget* parent, std::int32_t count, std::int32_t current) {
  QInputDialog dialog(parent);
  setUpGoToFrameDialog(dialog, count, current);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // The text is returned unchecked, even when empty.
  return dialog.textValue();
}
