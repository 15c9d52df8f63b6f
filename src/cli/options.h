// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of krvl2-dump.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krvl2::cli {

enum class OutputFormat { Table, Csv, Json, Panel, Html };

struct DumpOptions {
  OutputFormat format = OutputFormat::Table;
  // Overrides of the user's regional settings, as given (UTF-8).
  std::optional<std::string> dateFormat;
  std::optional<std::string> timeFormat;
  std::optional<std::string> decimalSeparator;
  // Where each capture's .HEX export goes, when asked for.
  std::optional<std::string> hexOutDirectory;
  // The file the output goes to instead of standard output.
  std::optional<std::string> outputFile;
  // The archive that each capture is imported into; without captures, the
  // archive whose beacons are printed, those first received in [since, until)
  // (milliseconds UTC) when given.
  std::optional<std::string> database;
  // Another archive that the archive is copied into, whole.
  std::optional<std::string> copyTo;
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;
  // The html report's limits of readings: a file of lines "reading low high".
  std::optional<std::string> limits;
  // Nothing on standard output.
  bool quiet = false;
  std::vector<std::string> captures;
  // Live reception: a modem's KISS server (HOST:PORT) or a serial line or
  // pseudo-terminal, at a speed when given; or one capture that is still
  // being written. The frames received may be recorded as a capture.
  std::optional<std::string> kissTcp;
  std::optional<std::string> kissDevice;
  std::optional<std::string> baud;
  bool follow = false;
  std::optional<std::string> record;
  // Forwarding each beacon received to satellite teams' servers, with the
  // station's settings that the servers are told.
  std::vector<std::string> forward;
  std::optional<std::string> noradId;
  std::optional<std::string> callsign;
  std::optional<std::string> location;
  bool help = false;
  bool version = false;
};

struct ParsedCommandLine {
  DumpOptions options;
  // One line saying what is wrong with the command line; empty when nothing is.
  std::string error;
};

// Reads the arguments after the program's name. Options and captures may come
// in any order; "--" ends the options.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// What --help prints.
std::string helpText();

// What --version prints.
std::string versionText();

}  // namespace krvl2::cli
