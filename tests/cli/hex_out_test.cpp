// SPDX-License-Identifier: GPL-3.0-or-later
// --hex-out: each capture's .HEX export, written by the export's own code
// under the export's own name, and only for a capture read to its end.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "capture/kss_reader.h"
#include "export/hex_writer.h"
#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {


// What the window's export writes for a capture, also for one cut short.
std::string windowExport(const std::string& capturePath, const TempDir& dir) {
  DecoderState state;
  state.StartDirectory = dir.path();
  // The read's failure is ignored because a capture cut short still leaves its earlier frames in
  // the state, and their export is what the tool must match.
  [[maybe_unused]] const auto failure = ReadKssFile(state, capturePath).readAvailableFrames(state);
  WriteHexFile(state);
  return fileContent(state.HexExportPath);
}

TEST(HexOut, WritesTheWindowsExportBesideTheOutput) {
  TempDir out;
  TempDir window;
  const std::string sample = sourceDirectory() + "/samples/pass.kss";
  // The trailing slash checks that a folder given with one still gets pass.HEX written inside it.
  const DumpRun run = runDump({"--format", "csv", "--hex-out", out.path() + "/", "samples/pass.kss"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The 14 CSV lines are a header and 13 rows; the export has no header, so it has 13 lines.
  EXPECT_EQ(linesOf(run.out, "\r\n").size(), 14u);
  const std::string written = fileContent(out.file("pass.HEX"));
  EXPECT_EQ(linesOf(written, "\r\n").size(), 13u);
  EXPECT_EQ(written, windowExport(sample, window));
}

TEST(HexOut, OfACaptureCutShortHoldsTheFramesBeforeTheCutAsTheWindowsDoes) {
  TempDir dir;
  const std::string cut = dir.file("cut.kss");
  // Two whole frames, then a frame opened but never closed, so reading runs beyond the end of the
  // file.
  CaptureBuilder()
      .frame(satelliteFrame().withSequence(1).bytes())
      .frame(satelliteFrame().withSequence(2).bytes())
      .raw({0xC0, 0x00, 0x86})
      .writeTo(cut);
  const std::string foreign = dir.file("foreign.kss");
  CaptureBuilder().frame(otherStationFrame("DL1XYZ", "hello")).writeTo(foreign);
  TempDir out;
  TempDir window;

  // The foreign capture comes after the cut one, so the run must go on past a capture that fails.
  const DumpRun run = runDump({"--format", "csv", "--hex-out", out.path(), cut, foreign});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + cut + ": Read beyond end of file\n");
  EXPECT_EQ(fileContent(out.file("cut.HEX")), windowExport(cut, window));
  // The two lines are the two frames read before the cut.
  EXPECT_EQ(linesOf(fileContent(out.file("cut.HEX")), "\r\n").size(), 2u);
  // A capture without a frame of KRVL2 has no export.
  EXPECT_FALSE(std::filesystem::exists(out.file("foreign.HEX")));
}

TEST(HexOut, HoldsFramesThatCouldNotBeDecoded) {
  TempDir dir;
  const std::string path = dir.file("short.kss");
  // At length 30 the beacon is too short to decode, which gives status 1, yet its bytes still go
  // into the export as one CRLF-ended hex line.
  const Bytes shortBeacon = satelliteFrame().withLength(30).bytes();
  CaptureBuilder().frame(shortBeacon).writeTo(path);
  TempDir out;
  const DumpRun run = runDump({"--format", "csv", "--hex-out", out.path(), path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fileContent(out.file("short.HEX")), hexText(shortBeacon) + "\r\n");
}

TEST(HexOut, ReportsAnExportThatCannotBeWritten) {
  TempDir out;
  const std::string missing = out.file("no/such/dir");
  // The error names the export path inside the missing folder, and the full 14 CSV lines still
  // reach standard output.
  const DumpRun run = runDump({"--format", "csv", "--hex-out", missing, "samples/pass.kss"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + missing + "/pass.HEX: Folder not found\n");
  EXPECT_EQ(linesOf(run.out, "\r\n").size(), 14u);
}

TEST(HexOut, DoesNotLetASecondCaptureOfTheSameNameReplaceTheFirstsExport) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("a"));
  std::filesystem::create_directories(dir.file("b"));
  // The same file name in two folders, with different sequence numbers, shows which capture's
  // export is kept.
  CaptureBuilder().frame(satelliteFrame().withSequence(1).bytes()).writeTo(dir.file("a/pass.kss"));
  CaptureBuilder().frame(satelliteFrame().withSequence(2).bytes()).writeTo(dir.file("b/pass.kss"));
  TempDir out;

  const DumpRun run = runDump({"--format", "csv", "--hex-out", out.path(), dir.file("a/pass.kss"), dir.file("b/pass.kss")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + out.file("pass.HEX") +
                         ": already the export of an earlier capture; not replaced by that of " +
                         dir.file("b/pass.kss") + "\n");
  // The file holds only the first capture's frame: the second export was refused and reported,
  // giving status 1.
  EXPECT_EQ(fileContent(out.file("pass.HEX")), hexText(satelliteFrame().withSequence(1).bytes()) + "\r\n");
}

}  // namespace
}  // namespace krvl2::testing
