// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/start_arguments.h"

#include <QDir>
#include <QFile>
#include <algorithm>

#include "live/kiss_link.h"

#ifndef KRVL2_VERSION
// A build that defines no version gets this word in the --version text.
#define KRVL2_VERSION "unknown"
#endif

namespace {

// The options that take a value, given as "--name value" or "--name=value".
struct ValuedOptions {
  // Each stays empty until its option is given; given twice, the later value replaces the earlier
  // one.
  std::optional<QString> kissTcp;
  std::optional<QString> kissDevice;
  std::optional<QString> baud;
  std::optional<QString> record;
};

// Only the ASCII digits 0 to 9 count, and an empty text fails, so an empty port or speed is
// refused here.
bool allDigits(const QString& text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Why a value is not acceptable; empty when it is. The same rules as
// krvl2-dump's.
QString checkValue(const QString& option, const QString& value) {
  if (value.isEmpty()) return QStringLiteral("%1 needs a value").arg(option);
  if (option == u"--kiss-tcp") {
    // The last colon splits, so a host holding colons keeps them: "::1:8001" gives the port
    // "8001"; "modem" has no colon and so an empty port, and ":8001" is refused for its empty
    // host.
    const qsizetype colon = value.lastIndexOf(u':');
    const QString port = colon < 0 ? QString() : value.mid(colon + 1);
    // The length test comes before toInt, so a long run of digits is refused rather than
    // converted.
    if (colon == 0 || !allDigits(port) || port.size() > 5 || port.toInt() < 1 || port.toInt() > 65535) {
      return QStringLiteral("--kiss-tcp takes HOST:PORT, not '%1'").arg(value);
    }
  } else if (option == u"--baud") {
    // Seven digits at most keep toInt in range before isSerialSpeed judges the number.
    if (!allDigits(value) || value.size() > 7 || !krvl2::live::isSerialSpeed(value.toInt())) {
      return QStringLiteral("--baud %1 is not a serial line speed").arg(value);
    }
  }
  return {};
}

// Why the options do not go together; empty when they do.
QString checkCombination(const ValuedOptions& valued, bool follow, const QStringList& captures) {
  // The checks run in this order and the first that fails is the one returned, so one command line
  // gives one message.
  const int sources = (valued.kissTcp ? 1 : 0) + (valued.kissDevice ? 1 : 0) + (follow ? 1 : 0);
  if (sources > 1) return QStringLiteral("choose one of --kiss-tcp, --kiss-device and --follow");
  if (valued.baud && !valued.kissDevice) return QStringLiteral("--baud goes with --kiss-device");
  if (valued.record && !valued.kissTcp && !valued.kissDevice) {
    return QStringLiteral("--record goes with --kiss-tcp or --kiss-device");
  }
  // --follow needs exactly the one capture it follows; with none or two, this message wins over
  // the later count check.
  if (follow && captures.size() != 1) return QStringLiteral("--follow takes one capture");
  if ((valued.kissTcp || valued.kissDevice) && !captures.isEmpty()) {
    return QStringLiteral("no capture goes with %1").arg(valued.kissTcp ? "--kiss-tcp" : "--kiss-device");
  }
  if (captures.size() > 1) return QStringLiteral("one capture at a time, not %1").arg(captures.size());
  if (captures.size() == 1 && captures.first().isEmpty()) return QStringLiteral("the capture's path is empty");
  return {};
}

}  // namespace

StartArguments parseStartArguments(const QStringList& arguments, const QString& currentDirectory) {
  StartArguments parsed;
  // Only the first problem is kept, with the hint appended; later calls change nothing, so parsing
  // goes on but reports what went wrong first.
  const auto fail = [&parsed](const QString& problem) {
    if (parsed.error.isEmpty()) parsed.error = problem + QStringLiteral(" (try 'krvl2-decoder --help')");
  };
  const QDir here(currentDirectory);
  // Relative paths are taken from currentDirectory, not the process's, and cleaned: from "/data",
  // "logs/../a.kss" becomes "/data/a.kss".
  const auto absolute = [&here](const QString& path) { return QDir::cleanPath(here.absoluteFilePath(path)); };
  // The live session opens its files by the names the file system knows.
  const auto fileName = [&absolute](const QString& path) { return QFile::encodeName(absolute(path)).toStdString(); };

  QStringList captures;
  ValuedOptions valued;
  bool follow = false;
  bool optionsEnded = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    // After "--", and for a lone "-" or any text not starting with '-', the argument is a capture
    // path.
    if (optionsEnded || argument.size() < 2 || !argument.startsWith(u'-')) {
      captures << argument;
      continue;
    }
    if (argument == u"--") {
      optionsEnded = true;
    } else if (argument == u"-h" || argument == u"--help") {
      parsed.help = true;
    } else if (argument == u"--version") {
      parsed.version = true;
    } else if (argument == u"--follow") {
      follow = true;
    } else {
      // With no '=', indexOf gives -1 and left(-1) gives the whole argument: "--baud=9600" names
      // "--baud" with the value "9600", while "--baud" alone takes the next argument.
      const qsizetype equals = argument.indexOf(u'=');
      const QString name = argument.left(equals);
      std::optional<QString>* target = nullptr;
      if (name == u"--kiss-tcp") target = &valued.kissTcp;
      if (name == u"--kiss-device") target = &valued.kissDevice;
      if (name == u"--baud") target = &valued.baud;
      if (name == u"--record") target = &valued.record;
      if (target == nullptr) {
        fail(QStringLiteral("unknown option '%1'").arg(argument));
        continue;
      }
      QString value;
      if (equals >= 0) {
        value = argument.mid(equals + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken whatever it is: "--record --follow" records to a file named
        // "--follow".
        value = arguments.at(++i);
      } else {
        fail(QStringLiteral("%1 needs a value").arg(name));
        continue;
      }
      // A refused value is never stored, so the combination check sees the option as not given.
      if (const QString problem = checkValue(name, value); !problem.isEmpty()) {
        fail(problem);
        continue;
      }
      *target = value;
    }
  }
  // Returns with no settings filled in; the first problem recorded, not necessarily this one, is
  // the error.
  if (const QString problem = checkCombination(valued, follow, captures); !problem.isEmpty()) {
    fail(problem);
    return parsed;
  }

  // A source is followed only on a command line that is right.
  if (!parsed.error.isEmpty() && (follow || valued.kissTcp || valued.kissDevice)) return parsed;
  if (follow) {
    LiveSourceSettings live;
    // The path is made absolute, then put in the file system's encoding.
    live.follow = fileName(captures.first());
    parsed.live = live;
  } else if (valued.kissTcp || valued.kissDevice) {
    LiveSourceSettings live;
    // HOST:PORT is kept as given, not made absolute like the paths below.
    if (valued.kissTcp) live.reception.kissTcp = valued.kissTcp->toStdString();
    if (valued.kissDevice) live.reception.kissDevice = fileName(*valued.kissDevice);
    // toInt cannot fail here: checkValue accepted only up to seven digits.
    if (valued.baud) live.reception.baud = valued.baud->toInt();
    if (valued.record) live.reception.record = fileName(*valued.record);
    parsed.live = live;
  } else if (captures.size() == 1) {
    // Also reached after an unknown option or a missing value was recorded, so a capture can be
    // set beside the error.
    parsed.capture = absolute(captures.first());
  }
  return parsed;
}

// The text for -h and --help, returned whole with its line breaks.
QString decoderHelpText() {
  return QStringLiteral(
      "Usage: krvl2-decoder [OPTIONS] [CAPTURE]\n"
      "       krvl2-decoder [OPTIONS] --follow CAPTURE\n"
      "       krvl2-decoder [OPTIONS] (--kiss-tcp HOST:PORT | --kiss-device PATH) [--record FILE]\n"
      "Shows the telemetry of the Korvel-2 (KRVL2) beacons in a KISS capture (.KSS),\n"
      "one frame at a time. Given a CAPTURE, the window opens it once it is up, as\n"
      "File > Open .KSS file does.\n"
      "\n"
      "A source that grows (each beacon shown as it arrives, until the window closes):\n"
      "  --kiss-tcp HOST:PORT     receive from a modem's KISS server over TCP\n"
      "  --kiss-device PATH       receive from a serial line or pseudo-terminal\n"
      "  --baud N                 the serial line's speed\n"
      "  --record FILE            also append every frame received to the capture FILE,\n"
      "                           each beacon with its reception time\n"
      "  --follow                 show the beacons of CAPTURE, then those added to it\n"
      "                           while another program writes it\n"
      "\n"
      "  -h, --help               show this help\n"
      "      --version            show the version\n"
      "\n"
      "Keys: Up and Down step to the next and the previous frame, Page Up and\n"
      "Page Down ten frames, Ctrl+Page Up and Ctrl+Page Down a hundred, Ctrl+Home\n"
      "and Ctrl+End to the first and the last frame, Ctrl+G goes to a frame by its\n"
      "number; the mouse wheel over the arrows steps too.\n"
      "\n"
      "The options of every Qt program (-platform NAME, -style NAME ...) work too.\n"
      "Exit status: 0 when the window was closed, 2 for a wrong command line.\n");
}

// The version is joined in at compile time by string-literal concatenation.
QString decoderVersionText() {
  return QStringLiteral("krvl2-decoder " KRVL2_VERSION "\n"
                        "Licence: GPL-3.0-or-later (GNU General Public License, version 3 or later)\n");
}
