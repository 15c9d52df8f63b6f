// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/options.h"

#include <string_view>

#include "beacon/renderings.h"
#include "beacon/system_locale.h"
#include "forward/sids_request.h"
#include "live/kiss_link.h"
#include "sources/utc_time.h"
#include "text/utf8.h"

#ifndef KRVL2_VERSION
// The version shown by --version when the build does not define it.
#define KRVL2_VERSION "unknown"
#endif

namespace krvl2::cli {

namespace {

// Appended to every message of a wrong command line.
constexpr std::string_view kHint = " (try 'krvl2-dump --help')";

// Any other name gives std::nullopt; checkValue refuses it, so the dereference in parseCommandLine
// always finds a format.
std::optional<OutputFormat> formatNamed(std::string_view name) {
  if (name == "table") return OutputFormat::Table;
  if (name == "csv") return OutputFormat::Csv;
  if (name == "json") return OutputFormat::Json;
  if (name == "panel") return OutputFormat::Panel;
  if (name == "html") return OutputFormat::Html;
  return std::nullopt;
}

// Why a value of an option is not acceptable; empty when it is.
std::string checkValue(std::string_view option, const std::string& value) {
  if (option == "--format") {
    if (!formatNamed(value)) return "unknown format '" + value + "', choose table, csv, json, panel or html";
  } else if (option == "--decimal-separator") {
    // One code point, not one byte: a multi-byte UTF-8 character passes this test, two characters
    // do not.
    if (codePointCount(value) != 1) return "--decimal-separator takes one character, not '" + value + "'";
    // toWindows1252 gives "?" for a character the set lacks, so a "?" given as the separator must
    // be let through first.
    if (value != "?" && toWindows1252(value) == "?") {
      return "--decimal-separator '" + value + "' is not a character of the 8-bit Western set";
    }
  } else if (option == "--since" || option == "--until") {
    if (!sources::parseUtcTime(value, true)) {
      return std::string(option) + " takes a UTC time such as 2019-01-01T10:00:00Z, not '" + value + "'";
    }
  } else if (value.empty()) {
    return std::string(option) + " needs a value";
  } else if (option == "--date-format" || option == "--time-format") {
    // unknownPatternLetter gives the first letter that is no part of a pattern, or 0 when there is
    // none.
    if (const char letter = unknownPatternLetter(value)) {
      return std::string(option) + " '" + value + "' has the letter '" + letter +
             "', which is no part of a pattern (put text in quotes)";
    }
  } else if (option == "--kiss-tcp") {
    // rfind takes the port after the last colon, so "::1:8001" gives port "8001"; ":8001" (no
    // host) and a value without a colon are refused.
    const auto colon = value.rfind(':');
    const std::string port = colon == std::string::npos ? "" : value.substr(colon + 1);
    // At most five digits, so stoi cannot overflow; then 1..65535 is required: "host:0" and
    // "host:70000" are refused.
    const bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    if (colon == 0 || !digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
      return "--kiss-tcp takes HOST:PORT, not '" + value + "'";
    }
  } else if (option == "--forward") {
    // The forward checks give their own message, or an empty one when the value is acceptable.
    return forward::checkForwardUrl(value);
  } else if (option == "--norad-id") {
    return forward::checkNoradId(value);
  } else if (option == "--callsign") {
    return forward::checkCallsign(value);
  } else if (option == "--location") {
    if (!forward::parseLocation(value)) {
      return "--location takes LAT,LON in decimal degrees, north and east positive (49.73145,8.95564), not '" +
             value + "'";
    }
  } else if (option == "--baud") {
    // At most seven digits keeps stoi from overflowing; isSerialSpeed then decides, e.g. 115200.
    // The value is not empty here, having passed the empty test above.
    const bool digits = value.size() <= 7 && value.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || !live::isSerialSpeed(std::stoi(value))) return "--baud " + value + " is not a serial line speed";
  }
  return {};
}

// Why the options do not go together; empty when they do.
std::string checkCombination(const DumpOptions& options) {
  // --kiss-tcp, --kiss-device and --follow exclude one another; each counts one.
  const int liveInputs = (options.kissTcp ? 1 : 0) + (options.kissDevice ? 1 : 0) + (options.follow ? 1 : 0);
  if (liveInputs > 1) return "choose one of --kiss-tcp, --kiss-device and --follow";
  if (options.baud && !options.kissDevice) return "--baud goes with --kiss-device";
  // Only live reception records; following a capture or reading captures does not.
  if (options.record && !options.kissTcp && !options.kissDevice) return "--record goes with --kiss-tcp or --kiss-device";
  // Live input never reads a capture to its end, so a .HEX export has no place.
  if (liveInputs == 1 && options.hexOutDirectory) return "--hex-out is for captures read to their end";
  if (options.follow && options.captures.size() != 1) return "--follow takes one capture";
  // Live reception reads the link alone; a capture given with it is refused.
  if ((options.kissTcp || options.kissDevice) && !options.captures.empty()) {
    return "no capture goes with " + std::string(options.kissTcp ? "--kiss-tcp" : "--kiss-device");
  }
  // Copying an archive takes --db and --copy-to and nothing else that reads or writes.
  if (options.copyTo) {
    if (!options.database) return "--copy-to copies the archive of --db: give --db";
    if (liveInputs > 0 || !options.captures.empty() || options.since || options.until || options.outputFile ||
        options.hexOutDirectory) {
      return "--copy-to copies a whole archive: give --db SOURCE --copy-to TARGET alone";
    }
  }
  // Reading the archive: --db with neither captures nor live input.
  const bool readingArchive = options.database && options.captures.empty() && liveInputs == 0;
  if ((options.since || options.until) && !readingArchive) {
    return "--since and --until choose among the beacons of an archive: give --db FILE and no capture";
  }
  // Both times are parsed already; equal times are refused too, as they would choose nothing.
  if (options.since && options.until && *options.since >= *options.until) return "--until must be later than --since";
  if (options.hexOutDirectory && readingArchive) return "--hex-out writes the export of captures: give captures";
  // The limits mark charts, which only html draws.
  if (options.limits && options.format != OutputFormat::Html) return "--limits goes with --format html";
  // Station details mean nothing without a server to send them to.
  const bool station = options.noradId || options.callsign || options.location;
  if (station && options.forward.empty()) return "--norad-id, --callsign and --location go with --forward";
  // Forwarding needs the archive as its queue, something received to send, and the satellite's
  // number and the station's callsign; the location may be left out.
  if (!options.forward.empty()) {
    if (!options.database) return "--forward needs --db FILE: the archive keeps what waits to be forwarded";
    if (readingArchive) return "--forward sends what is received: give captures or a live input";
    if (!options.noradId) return "--forward needs --norad-id N, the satellite's catalogue number";
    if (!options.callsign) return "--forward needs --callsign CALL, the station's callsign";
  }
  return {};
}

}  // namespace

// Arguments are read left to right and the first problem returns at once with the hint; --help and
// --version skip the checks of what must be given.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  DumpOptions& options = parsed.options;
  // Returns a copy of what was parsed so far with the error set.
  const auto fail = [&](const std::string& message) {
    parsed.error = message + std::string(kHint);
    return parsed;
  };

  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Anything not starting with "-", a lone "-" (standard input) and everything after "--" is a
    // capture.
    if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
      options.captures.push_back(argument);
      continue;
    }
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument == "-h" || argument == "--help") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    if (argument == "--follow") {
      options.follow = true;
      continue;
    }
    if (argument == "--quiet") {
      options.quiet = true;
      continue;
    }

    // The options that take a value: "--name value" or "--name=value".
    const auto equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    // Each name matches at most one target, so the order of these tests does not matter.
    std::optional<std::string>* target = nullptr;
    if (name == "--date-format") target = &options.dateFormat;
    if (name == "--time-format") target = &options.timeFormat;
    if (name == "--decimal-separator") target = &options.decimalSeparator;
    if (name == "--hex-out") target = &options.hexOutDirectory;
    if (name == "-o" || name == "--output") target = &options.outputFile;
    if (name == "--kiss-tcp") target = &options.kissTcp;
    if (name == "--kiss-device") target = &options.kissDevice;
    if (name == "--baud") target = &options.baud;
    if (name == "--record") target = &options.record;
    if (name == "--db") target = &options.database;
    if (name == "--copy-to") target = &options.copyTo;
    if (name == "--limits") target = &options.limits;
    if (name == "--norad-id") target = &options.noradId;
    if (name == "--callsign") target = &options.callsign;
    if (name == "--location") target = &options.location;
    // --forward goes to a local, so that each one is added to the list instead of replacing the
    // one before.
    std::optional<std::string> forwardUrl;
    if (name == "--forward") target = &forwardUrl;
    std::optional<std::int64_t>* time = nullptr;
    if (name == "--since") time = &options.since;
    if (name == "--until") time = &options.until;
    // Flags match only exactly, so "--follow=1" ends here as an unknown option, as does any short
    // option but -h and -o.
    if (!target && !time && name != "--format") return fail("unknown option '" + argument + "'");

    // The value follows '=' or is the next argument, even one starting with "-": "--record -"
    // takes "-". "--date-format=" gives an empty value, refused by checkValue.
    std::string value;
    if (equals != std::string::npos) {
      value = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      // An option that takes a value given last, with nothing after it.
      return fail(name + " needs a value");
    }
    // The value is checked before it is stored, so every stored value passed checkValue.
    if (const std::string problem = checkValue(name, value); !problem.empty()) return fail(problem);
    if (target == &forwardUrl) {
      // URLs keep their order; the same URL given twice is kept twice.
      options.forward.push_back(value);
    } else if (target) {
      *target = value;
    } else if (time) {
      *time = sources::parseUtcTime(value, true);
    } else {
      options.format = *formatNamed(value);
    }
  }
  // Help and version are shown whatever else the line holds, even without a capture.
  if (options.help || options.version) return parsed;
  const bool live = options.kissTcp || options.kissDevice;
  // Something to read is required: a capture, a live input or an archive. "--follow" alone fails
  // here; with --db it fails in checkCombination instead.
  if (options.captures.empty() && !live && !options.database) return fail("no capture given");
  if (const std::string problem = checkCombination(options); !problem.empty()) return fail(problem);
  return parsed;
}

// The usage text printed for -h and --help.
std::string helpText() {
  return "Usage: krvl2-dump [OPTIONS] CAPTURE...\n"
         "       krvl2-dump [OPTIONS] --follow CAPTURE [--db FILE]\n"
         "       krvl2-dump [OPTIONS] (--kiss-tcp HOST:PORT | --kiss-device PATH) [--record FILE]\n"
         "                  [--db FILE [--forward URL...]]\n"
         "       krvl2-dump --db FILE [--since TIME] [--until TIME] [OPTIONS]\n"
         "       krvl2-dump --db FILE --copy-to TARGET\n"
         "Prints the telemetry of the Korvel-2 (KRVL2) beacons in KISS captures (.KSS)\n"
         "and in network exports of received frames (lines of TIMESTAMP|HEXFRAME).\n"
         "A CAPTURE of - is standard input; a pipe, a FIFO or a device is read to its end.\n"
         "\n"
         "  --format FORMAT          table (default): aligned columns for people\n"
         "                           csv: one header row, then a row a frame; exact values\n"
         "                           json: one JSON object a line (JSON Lines); exact values\n"
         "                           panel: the decoder window's lines, frame after frame\n"
         "                           html: a page of charts of every reading over time,\n"
         "                           the status words' changes and the table\n"
         "  --date-format PATTERN    date as in regional settings: d dd M MM yy yyyy\n"
         "  --time-format PATTERN    time: h hh H HH m mm s ss, AP for AM/PM\n"
         "  --decimal-separator C    decimal separator\n"
         "                           (the three above replace the user's own settings\n"
         "                           in the table and panel formats)\n"
         "  --hex-out DIR            also write each capture's .HEX export into DIR\n"
         "  -o, --output FILE        write the output to FILE instead of standard output\n"
         "                           (html is refused on a terminal: give -o FILE)\n"
         "  --limits FILE            with html: mark the beacons outside the limits in\n"
         "                           FILE, lines of READING LOW HIGH (battery_v 7.9 8.3)\n"
         "  --quiet                  print nothing on standard output\n"
         "\n"
         "The telemetry archive (an SQLite database, or a PostgreSQL database that\n"
         "many stations share):\n"
         "  --db FILE                also import each capture into the archive FILE (made\n"
         "                           when missing), or into a PostgreSQL database given\n"
         "                           as postgresql://USER@HOST:PORT/DATABASE or as a\n"
         "                           libpq connection string (host=... dbname=...;\n"
         "                           passwords from ~/.pgpass or PGPASSWORD); without a\n"
         "                           capture, print the archive's beacons, in the order\n"
         "                           of their first reception; with live reception,\n"
         "                           store each beacon in it as it arrives\n"
         "  --since TIME             with --db and no capture: only the beacons first\n"
         "  --until TIME             received from --since on and before --until\n"
         "                           (UTC, e.g. 2019-01-01T10:00:00Z or 2019-01-01)\n"
         "  --copy-to TARGET         copy the archive of --db whole into the archive\n"
         "                           TARGET (a file or a PostgreSQL database); the\n"
         "                           captures there already are passed over\n"
         "\n"
         "Forwarding (each beacon received sent to satellite teams' servers by the\n"
         "Simple Downlink Sharing convention; needs --db, which keeps what waits):\n"
         "  --forward URL            send each beacon received live, and each beacon of the\n"
         "                           captures given, to the server at URL (http or https;\n"
         "                           may be given more than once); beacons without a\n"
         "                           reception time are not sent, and counted\n"
         "  --norad-id N             the satellite's catalogue number (needed)\n"
         "  --callsign CALL          the station's callsign (needed)\n"
         "  --location LAT,LON       the station's place in decimal degrees, north and east\n"
         "                           positive (49.73145,8.95564)\n"
         "\n"
         "Live reception (runs until Ctrl+C, SIGTERM or SIGHUP; a row as each beacon\n"
         "arrives; a reader of the output that lags loses rows, never the recording):\n"
         "  --kiss-tcp HOST:PORT     receive from a modem's KISS server over TCP\n"
         "  --kiss-device PATH       receive from a serial line, pseudo-terminal or FIFO\n"
         "  --baud N                 the serial line's speed\n"
         "  --record FILE            also append every frame received to the capture FILE,\n"
         "                           each beacon with its reception time; FILE a folder:\n"
         "                           a capture a UTC day in it (2026-12-13.kss)\n"
         "  --follow                 print the beacons of CAPTURE, then those added to it\n"
         "                           while another program writes it\n"
         "\n"
         "  -h, --help               show this help\n"
         "      --version            show the version\n"
         "\n"
         "Times are UTC. csv and json give the exact value of every reading; a field\n"
         "that a short frame does not hold is left empty (null). A nominal-mode beacon\n"
         "has no known layout: only its mode and reception time are given.\n"
         "A .HEX export is written for a capture that holds frames of KRVL2; of a\n"
         "capture cut short, it holds the frames before the cut, as in the window.\n"
         "A capture already in the archive is not imported again, and one that grew\n"
         "since only adds its new frames; a capture cut short is imported up to the cut.\n"
         "\n"
         "Exit status: 0 when every capture was read and every frame decoded,\n"
         "1 when a capture could not be read to its end, a line of an export was\n"
         "skipped, a frame not decoded or the archive not written (what came before\n"
         "is printed, the reason goes to standard error), 2 for a wrong command line.\n"
         "Live reception ends with 0 when stopped, 1 when its input cannot be used\n"
         "at all.\n";
}

// KRVL2_VERSION is joined to the literals at compile time, so it must be a string literal.
std::string versionText() {
  return "krvl2-dump " KRVL2_VERSION "\n"
         "Licence: GPL-3.0-or-later (GNU General Public License, version 3 or later)\n";
}

}  // namespace krvl2::cli
