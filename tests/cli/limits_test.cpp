// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump under the limits a system sets: a file-size limit and an address
// space too small for the capture. Each is a failure reported on its usual
// line, never a process killed by a signal or an abort.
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

TEST(Limits, RunningOutOfMemoryIsReportedAndTheNextCaptureStillPrinted) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address-space limit";
#endif
  // A beacon whose closing FEND never comes: a gigabyte of zeros, all of it
  // one frame (a sparse file, so that it costs no disk).
  TempDir dir;
  const std::string path = dir.file("endless.kss");
  CaptureBuilder().raw({0xC0, 0x00}).raw(satelliteFrame().withLength(20).bytes()).writeTo(path);
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t{1} << 30), 0);

  const DumpRun run = runDump({"--format", "csv", path, "samples/pass.kss"}, withLimits("ulimit -v 262144"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + path + ": Out of memory\n");
  EXPECT_EQ(linesOf(run.out, "\r\n").size(), 14u) << run.out;
}

}  // namespace
}  // namespace krvl2::testing
