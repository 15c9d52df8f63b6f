// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the built krvl2-dump as a user would, and gives back what it printed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krvl2::testing {

struct DumpRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string err;
  // The largest resident size the process reached; it counts the tests'
  // own at the moment the tool was started.
  long peakMemoryKb = 0;
};

struct DumpEnvironment {
  // The working directory; the source tree by default, so that the sample
  // is samples/pass.kss as in the README.
  std::string directory;
  // The locale the tool finds in LC_ALL; the C locale by default.
  std::string locale = "C.UTF-8";
  // Where standard output goes instead of a file (e.g. "/dev/full").
  std::string outputFile;
  // What standard input is: a file ("/dev/null" by default), or, when
  // `inputThroughPipe` is set, a pipe that carries these bytes, repeated
  // `inputRepeats` times.
  std::string inputFile = "/dev/null";
  std::optional<std::vector<std::uint8_t>> inputThroughPipe;
  int inputRepeats = 1;
  // More environment variables, as NAME=VALUE.
  std::vector<std::string> variables;
  // Standard output into a pipe whose reader has gone, as after `| head -1`.
  bool outputToClosedPipe = false;
  // Standard error on a terminal of its own (which shows the progress line);
  // `err` is then everything written to it, control sequences included.
  bool errorOnTerminal = false;
  // Shell limits set before the tool starts, e.g. "ulimit -f 2".
  std::string limits;
  // A command that starts the tool, its path and arguments following it,
  // e.g. {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}.
  std::vector<std::string> wrapper;
};

DumpEnvironment inLocale(const std::string& locale);
DumpEnvironment inDirectory(const std::string& directory);
DumpEnvironment withOutputTo(const std::string& file);
DumpEnvironment withLimits(const std::string& limits);

DumpRun runDump(const std::vector<std::string>& arguments, const DumpEnvironment& environment = {});

// The source tree and the checked-in expected outputs.
std::string sourceDirectory();
std::string expectedOutput(const std::string& name);

// The lines of a text, without their line ends.
std::vector<std::string> linesOf(const std::string& text, const std::string& lineEnd = "\n");

}  // namespace krvl2::testing
