// SPDX-License-Identifier: GPL-3.0-or-later
// Importing krvl2-dump's generated capture of about 100 MB into a new archive,
// each run timed in turn with printing the same capture as CSV, so that
// `x_plain` is the import's time as a multiple of the CSV's on a machine of
// any speed; then importing it again (recognised as already there), reading
// the archive back as CSV, and the peak memory of an import.
//
//   build/bench/archive_bench [--capture-mb=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cli/dump.h"
#include "support/temp_dir.h"

namespace {

using namespace krvl2;
using namespace krvl2::bench;

std::size_t captureMegabytes = 100;

const std::string& capturePath() { return dumpCapture(captureMegabytes); }

const std::string& archivePath() {
  static krvl2::testing::TempDir directory;
  static const std::string path = directory.file("bench.db");
  return path;
}

void removeArchive() {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(archivePath() + suffix);
}

int dumpToNull(const std::vector<std::string>& arguments) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int status = cli::runDump(arguments, null, null);
  ::close(null);
  return status;
}

void printCsv(benchmark::State& state) {
  if (dumpToNull({"--format", "csv", capturePath()}) != 0) state.SkipWithError("krvl2-dump failed");
}

void importInto(benchmark::State& state, std::vector<std::string> arguments) {
  removeArchive();
  arguments.insert(arguments.begin(), {"--db", archivePath()});
  arguments.push_back(capturePath());
  if (dumpToNull(arguments) != 0) state.SkipWithError("import failed");
}

// --quiet: reading, decoding and storing, nothing printed.
void ImportIntoNewArchive(benchmark::State& state) {
  PairedTiming timing;
  for (auto _ : state) {
    timing.run(state, [&] { printCsv(state); }, [&] { importInto(state, {"--quiet"}); });
  }
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * fileSize(capturePath()));
  state.counters["archive_mb"] = static_cast<double>(std::filesystem::file_size(archivePath())) / (1 << 20);
}

void ImportWithCsvOutput(benchmark::State& state) {
  PairedTiming timing;
  for (auto _ : state) {
    timing.run(state, [&] { printCsv(state); }, [&] { importInto(state, {"--format", "csv"}); });
  }
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * fileSize(capturePath()));
}

// The capture's content is found in the archive: it is hashed, not imported.
void ImportAgain(benchmark::State& state) {
  PairedTiming timing;
  for (auto _ : state) {
    timing.run(state, [&] { printCsv(state); }, [&] {
      if (dumpToNull({"--db", archivePath(), "--quiet", capturePath()}) != 0) state.SkipWithError("import failed");
    });
  }
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * fileSize(capturePath()));
}

void ReadArchiveAsCsv(benchmark::State& state) {
  PairedTiming timing;
  for (auto _ : state) {
    timing.run(state, [&] { printCsv(state); }, [&] {
      if (dumpToNull({"--db", archivePath(), "--format", "csv"}) != 0) state.SkipWithError("read back failed");
    });
  }
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * fileSize(capturePath()));
}

// Peak resident memory of a process that imports the capture into a new
// archive: SQLite's page cache and little else.
void ImportPeakMemory(benchmark::State& state) {
  double peak = 0;
  for (auto _ : state) {
    removeArchive();
    peak = childPeakMemory([] {
      if (dumpToNull({"--db", archivePath(), "--quiet", capturePath()}) != 0) ::_exit(1);
    });
    if (peak < 0) state.SkipWithError("import failed");
  }
  state.counters["peak_rss_mb"] = peak / (1 << 20);
}

}  // namespace

// The peak memory first, before the runs in this process leave their memory to
// the child.
BENCHMARK(ImportPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
// A new archive first: the runs after it find the capture there.
BENCHMARK(ImportIntoNewArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(ImportWithCsvOutput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(ImportAgain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(ReadArchiveAsCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

int main(int argc, char** argv) {
  captureMegabytes = sizeOption(argc, argv, "capture-mb", captureMegabytes);
  benchmark::Initialize(&argc, argv);
  capturePath();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
