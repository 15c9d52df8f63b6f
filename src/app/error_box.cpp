// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/error_box.h"

#include <QApplication>
#include <QMessageBox>

#include "capture/windows1252.h"

namespace {

QString fromWindows1252(const std::string& text) {
  // The message's bytes become UTF-8 before they are made a QString.
  return QString::fromStdString(krvl2::windows1252ToUtf8(text));
}

}  // namespace

void MessageBoxReporter::report(const std::string& message) {
  // The box is parented to whichever window is active, and exec blocks until OK.
  auto box = makeErrorBox(title_, message, QApplication::activeWindow());
  box->exec();
}

std::unique_ptr<QMessageBox> makeErrorBox(const QString& title, const std::string& message, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Critical, title, fromWindows1252(messageBoxText(message)),
                                           QMessageBox::Ok, parent);
  // Plain text, so characters in the message that look like markup are shown as written.
  box->setTextFormat(Qt::PlainText);
  return box;
}

QString programTitle(const QString& programPath) {
  // Section -1 takes what follows the last "/", and section 0 of that what precedes the first ".";
  // "/opt/ab.cd.e" gives "Ab".
  const QString name = programPath.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
  return name.left(1) + name.mid(1).toLower();
}

std::string messageBoxText(const std::string& message) {
  // Compared unsigned, so bytes above 127 (accented letters) also get a full stop; ")" is below
  // "." and gets none, and an empty message stays empty.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}
