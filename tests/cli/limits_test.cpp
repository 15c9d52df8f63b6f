// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump under the limits a system sets: a file-size limit and an address
// space too small for what a capture needs. Each is a failure reported on its
// usual line, never a process killed by a signal or an abort.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

TEST(Limits, AnExportPastTheFileSizeLimitFailsAndLeavesNothingBehind) {
  TempDir out;
  // 1024 bytes: less than the sample's export. The output goes to a device,
  // which no such limit applies to.
  DumpEnvironment environment = withLimits("ulimit -f 2");
  environment.outputFile = "/dev/null";
  const DumpRun run = runDump({"--hex-out", out.path(), "samples/pass.kss"}, environment);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + out.file("pass.HEX") + ": File too large\n");
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
}

TEST(Limits, RunningOutOfMemoryIsReportedAndTheNextCaptureStillRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address-space limit";
#endif
  // The .HEX export holds a capture's frames until the capture is read
  // through: 96 MB of beacons through a pipe need more than an address space
  // of 256 MB.
  CaptureBuilder block;
  for (std::uint16_t sequence = 0; block.bytes().size() < (std::size_t{1} << 20); ++sequence) {
    block.frame(satelliteFrame().withSequence(sequence).bytes());
  }
  TempDir out;
  DumpEnvironment environment = withLimits("ulimit -v 262144");
  environment.outputFile = "/dev/null";
  environment.inputThroughPipe = block.bytes();
  environment.inputRepeats = 96;
  const DumpRun run = runDump({"--format", "csv", "--hex-out", out.path(), "-", "samples/pass.kss"}, environment);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: -: Out of memory\n");
  // The sample after it is read, and its export written, whole.
  TempDir expected;
  ASSERT_EQ(runDump({"--hex-out", expected.path(), "samples/pass.kss"}, withOutputTo("/dev/null")).status, 0);
  EXPECT_EQ(fileContent(out.file("pass.HEX")), fileContent(expected.file("pass.HEX")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

}  // namespace
}  // namespace krvl2::testing
