// SPDX-License-Identifier: GPL-3.0-or-later
// What reaches a person's terminal: a capture or a path that carries control
// characters cannot steer it (set its title, clear it, change its colours),
// and the progress line never stays behind, however the run ends. CSV and
// JSON, read by programs, keep every character.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

// Sets the terminal's title, clears the screen, turns the text red; 0x9D is
// a control (OSC) of the upper half as well.
const std::string kHostile = "\x1b]0;owned\x07\x1b[2J\x1b[31m\x9d";

// A text-form reception record: 27 characters ending in UTC.
std::string textRecord(const std::string& text) {
  std::string record = text;
  record.resize(24, ' ');
  return record + "UTC";
}

// Counts ESC and BEL bytes, and the C1 control U+009D (UTF-8 C2 9D).
bool holdsRawControls(const std::string& text) {
  return text.find('\x1b') != std::string::npos || text.find('\x07') != std::string::npos ||
         text.find("\xc2\x9d") != std::string::npos;
}

TEST(TerminalOutput, ShowsTheCapturesControlCharactersAsEscapes) {
  TempDir dir;
  const std::string path = dir.file("hostile.kss");
  CaptureBuilder()
      .textTimestamp(textRecord(kHostile))
      .frame(satelliteFrame().to("\x1b" "c").bytes())  // ESC c resets the terminal
      .writeTo(path);

  const DumpRun table = runDump({path});
  EXPECT_EQ(table.status, 0) << table.err;
  EXPECT_FALSE(holdsRawControls(table.out)) << table.out;
  EXPECT_NE(table.out.find("\\x1B]0;owned\\x07\\x1B[2J\\x1B[31m\\x9D"), std::string::npos) << table.out;

  const DumpRun panel = runDump({"--format", "panel", path});
  EXPECT_EQ(panel.status, 0) << panel.err;
  EXPECT_FALSE(holdsRawControls(panel.out)) << panel.out;
  EXPECT_NE(panel.out.find(" AX.25   from:  KRVL2  to:  \\x1Bc    \n"), std::string::npos) << panel.out;
  EXPECT_NE(panel.out.find(" RX date: \\x1B]0;owned\\x07"), std::string::npos) << panel.out;

  // Programs get the characters themselves: CSV as they stand, JSON escaped
  // as its grammar wants.
  const DumpRun csv = runDump({"--format", "csv", path});
  EXPECT_NE(csv.out.find(",\x1b]0;owned\x07\x1b[2J\x1b[31m\xc2\x9d"), std::string::npos) << csv.out;
  const DumpRun json = runDump({"--format", "json", path});
  EXPECT_NE(json.out.find("\"rx_time_utc\":\"\\u001b]0;owned\\u0007\\u001b[2J\\u001b[31m\xc2\x9d"),
            std::string::npos)
      << json.out;
}

TEST(TerminalOutput, ShowsAPathsControlCharactersAsEscapesInMessages) {
  TempDir dir;
  const std::string missing = dir.file("\x1b[2Jnone.kss");
  const DumpRun run = runDump({missing});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + dir.path() + "/\\x1B[2Jnone.kss: File not found\n");

  const DumpRun wrong = runDump({"--format", "\x1b[31mcsv", missing});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_FALSE(holdsRawControls(wrong.err)) << wrong.err;
}

// The tool's own sequences on the terminal: back to the line's start and
// wipe it.
constexpr char kWipe[] = "\r\x1b[K";

TEST(ProgressLine, IsWipedWhenTheOutputsReaderStopsEarly) {
  // Enough beacons that the output overflows its buffer, in a capture large
  // enough for a progress line (the rest of it never gets read).
  TempDir dir;
  const std::string path = dir.file("big\x1b]0;x\x07.kss");
  CaptureBuilder capture;
  for (int i = 0; i < 3000; ++i) capture.frame(satelliteFrame().withSequence(static_cast<std::uint16_t>(i)).bytes());
  capture.writeTo(path);
  ASSERT_EQ(::truncate(path.c_str(), 64 << 20), 0);

  DumpEnvironment environment;
  environment.outputToClosedPipe = true;
  environment.errorOnTerminal = true;
  const DumpRun run = runDump({path}, environment);
  EXPECT_EQ(run.status, 1);
  // The progress line was drawn, its label escaped ...
  EXPECT_NE(run.err.find("krvl2-dump: " + dir.path() + "/big\\x1B]0;x\\x07.kss: 0%"), std::string::npos)
      << run.err;
  // ... and the last thing on the terminal wipes it; no message about the
  // closed pipe follows.
  ASSERT_GE(run.err.size(), sizeof kWipe - 1);
  EXPECT_EQ(run.err.substr(run.err.size() - (sizeof kWipe - 1)), kWipe) << run.err;
  std::string withoutWipes = run.err;
  for (std::size_t at; (at = withoutWipes.find(kWipe)) != std::string::npos;) withoutWipes.erase(at, sizeof kWipe - 1);
  EXPECT_FALSE(holdsRawControls(withoutWipes)) << run.err;
}

}  // namespace
}  // namespace krvl2::testing
