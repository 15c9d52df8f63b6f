// SPDX-License-Identifier: GPL-3.0-or-later
// Captures that are not regular files: standard input ("-"), pipes and
// FIFOs are read to their end like any capture, only a regular file of 0
// bytes is empty, and a stream without end costs no memory.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/fifo_feeder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

Bytes sampleBytes() {
  const std::string content = fileContent(sourceDirectory() + "/samples/pass.kss");
  return {content.begin(), content.end()};
}

struct StreamCase {
  std::string name;
  std::string format;
  enum class Way { StandardInputPipe, StandardInputFile, Fifo } way;
  friend void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }
};

class SampleAsAStream : public ::testing::TestWithParam<StreamCase> {};

// Every format prints what it prints for the file, the name given in the
// file's place; the panel counts the frames first, which a pipe allows once.
TEST_P(SampleAsAStream, PrintsWhatTheFileGives) {
  const StreamCase& c = GetParam();
  const DumpRun fromFile = runDump({"--format", c.format, "samples/pass.kss"});
  ASSERT_EQ(fromFile.status, 0);

  TempDir dir;
  DumpEnvironment environment;
  std::string name = "-";
  std::optional<FifoFeeder> feeder;
  switch (c.way) {
    case StreamCase::Way::StandardInputPipe:
      environment.inputThroughPipe = sampleBytes();
      break;
    case StreamCase::Way::StandardInputFile:
      environment.inputFile = sourceDirectory() + "/samples/pass.kss";
      break;
    case StreamCase::Way::Fifo:
      name = dir.file("pass.fifo");
      feeder.emplace(name, sampleBytes(), 100);
      break;
  }
  const DumpRun run = runDump({"--format", c.format, name}, environment);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, replaced(fromFile.out, "samples/pass.kss", name));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SampleAsAStream,
    ::testing::Values(StreamCase{"csv_from_a_pipe", "csv", StreamCase::Way::StandardInputPipe},
                      StreamCase{"table_from_a_pipe", "table", StreamCase::Way::StandardInputPipe},
                      StreamCase{"panel_from_a_pipe", "panel", StreamCase::Way::StandardInputPipe},
                      StreamCase{"json_from_a_fifo", "json", StreamCase::Way::Fifo},
                      StreamCase{"panel_from_a_fifo", "panel", StreamCase::Way::Fifo},
                      StreamCase{"csv_from_standard_input_as_a_file", "csv", StreamCase::Way::StandardInputFile}),
    [](const auto& info) { return info.param.name; });

TEST(Inputs, OnlyARegularFileOfNoBytesIsEmpty) {
  TempDir dir;
  const std::string empty = dir.file("empty.kss");
  CaptureBuilder().writeTo(empty);

  DumpEnvironment emptyFile;
  emptyFile.inputFile = empty;
  DumpRun run = runDump({"-"}, emptyFile);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "-\n  (empty file)\n");

  // A device or a pipe that gives nothing ends before the first frame.
  DumpEnvironment emptyPipe;
  emptyPipe.inputThroughPipe = Bytes{};
  for (const auto& [what, environment] : {std::pair{"/dev/null", DumpEnvironment{}}, std::pair{"pipe", emptyPipe}}) {
    SCOPED_TRACE(what);
    run = runDump({"--format", "csv", "-"}, environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "krvl2-dump: -: Read beyond end of file\n");
  }
}

// 256 MB without a single FEND, as /dev/zero gives, reaches the end of the
// stream inside one frame that was never kept.
TEST(Inputs, AStreamWithoutFendCostsNoMemory) {
  DumpEnvironment zeros;
  zeros.inputThroughPipe = Bytes(std::size_t{1} << 20, 0x00);
  zeros.inputRepeats = 256;
  const DumpRun run = runDump({"--format", "csv", "-"}, zeros);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: -: Read beyond end of file\n");
  EXPECT_LT(run.peakMemoryKb, 100 * 1024);
}

}  // namespace
}  // namespace krvl2::testing
