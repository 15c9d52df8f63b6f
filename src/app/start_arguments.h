// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's command line: nothing, the path of one capture, which
// the window opens once it is up as if it had been confirmed in the open
// dialog, or a source that grows (a modem's KISS server, a serial line, a
// capture that another program is writing), which the window follows. Qt's
// own options (-platform, -style ...) are taken out by the application object
// before these arguments are read.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "app/live_source.h"

struct StartArguments {
  // The capture to open, made absolute as the open dialog's paths are.
  std::optional<QString> capture;
  // The source to follow; its paths made absolute, since the open dialog
  // may change the working directory while it is followed.
  std::optional<LiveSourceSettings> live;
  bool help = false;
  bool version = false;
  // One line saying what is wrong with the command line; empty when nothing
  // is. --help and --version are answered even then.
  QString error;
};

// Reads the arguments after the program's name; a relative path is taken
// from `currentDirectory`. "--" ends the options.
StartArguments parseStartArguments(const QStringList& arguments, const QString& currentDirectory);

// What --help prints.
QString decoderHelpText();

// What --version prints.
QString decoderVersionText();
