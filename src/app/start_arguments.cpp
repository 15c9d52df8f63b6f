// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/start_arguments.h"

#include <QDir>

#ifndef KRVL2_VERSION
#define KRVL2_VERSION "unknown"
#endif

StartArguments parseStartArguments(const QStringList& arguments, const QString& currentDirectory) {
  StartArguments parsed;
  const auto fail = [&parsed](const QString& problem) {
    if (parsed.error.isEmpty()) parsed.error = problem + QStringLiteral(" (try 'krvl2-decoder --help')");
  };
  QStringList captures;
  bool optionsEnded = false;
  for (const QString& argument : arguments) {
    if (optionsEnded || argument.size() < 2 || !argument.startsWith(u'-')) {
      captures << argument;
    } else if (argument == u"--") {
      optionsEnded = true;
    } else if (argument == u"-h" || argument == u"--help") {
      parsed.help = true;
    } else if (argument == u"--version") {
      parsed.version = true;
    } else {
      fail(QStringLiteral("unknown option '%1'").arg(argument));
    }
  }
  if (captures.size() > 1) fail(QStringLiteral("one capture at a time, not %1").arg(captures.size()));
  if (captures.size() == 1) {
    if (captures.first().isEmpty()) {
      fail(QStringLiteral("the capture's path is empty"));
    } else {
      parsed.capture = QDir::cleanPath(QDir(currentDirectory).absoluteFilePath(captures.first()));
    }
  }
  return parsed;
}

QString decoderHelpText() {
  return QStringLiteral(
      "Usage: krvl2-decoder [OPTIONS] [CAPTURE]\n"
      "Shows the telemetry of the Korvel-2 (KRVL2) beacons in a KISS capture (.KSS),\n"
      "one frame at a time. Given a CAPTURE, the window opens it once it is up, as\n"
      "File > Open .KSS file does.\n"
      "\n"
      "  -h, --help               show this help\n"
      "      --version            show the version\n"
      "\n"
      "The options of every Qt program (-platform NAME, -style NAME ...) work too.\n"
      "Exit status: 0 when the window was closed, 2 for a wrong command line.\n");
}

QString decoderVersionText() {
  return QStringLiteral("krvl2-decoder " KRVL2_VERSION "\n"
                        "Licence: GPL-3.0-or-later (GNU General Public License, version 3 or later)\n");
}
