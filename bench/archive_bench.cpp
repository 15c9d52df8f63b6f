// Importing a generated capture of about 100 MB into a new archive, beside
// printing the same capture as CSV in the same run, so that the two can be
// compared on a machine of any speed; then importing it again (recognised as
// already there) and reading the archive back as CSV.
//
//   build/bench/archive_bench [--capture-mb=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "capture/kss_reader.h"
#include "cli/dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace {

using namespace krvl2;
using namespace krvl2::testing;

std::size_t captureMegabytes = 100;

TempDir& benchDirectory() {
  static TempDir dir;
  return dir;
}

// The capture of the CSV benchmark: beacons with their time stamps and
// varying readings, other stations' frames between them, and escapes.
const std::string& capturePath() {
  static const std::string path = [] {
    std::mt19937 random(2019);
    CaptureBuilder capture;
    const std::size_t target = captureMegabytes << 20;
    std::uint64_t millis = unixMillis(2019, 1, 1, 0, 0, 0);
    std::uint16_t sequence = 0;
    while (capture.bytes().size() < target) {
      capture.timestamp(millis += 10000);
      auto beacon = satelliteFrame()
                        .withSequence(sequence++)
                        .withObcTime(static_cast<std::uint32_t>(millis / 1000))
                        .withBatteryMv(static_cast<std::uint16_t>(7000 + random() % 1500))
                        .withPaTemperature(static_cast<std::uint16_t>(random()))
                        .withDoppler(static_cast<std::uint16_t>(random()))
                        .withRssi(static_cast<std::uint16_t>(900 + random() % 70));
      if (random() % 8 == 0) beacon.withBusVoltage(0x01C0);
      capture.frame(beacon.bytes());
      if (random() % 4 == 0) capture.frame(otherStationFrame("N0CALL", std::string(20 + random() % 100, 'x')));
    }
    const std::string file = benchDirectory().file("bench.kss");
    capture.writeTo(file);
    return file;
  }();
  return path;
}

const std::string& archivePath() {
  static const std::string path = benchDirectory().file("bench.db");
  return path;
}

void removeArchive() {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(archivePath() + suffix);
}

std::int64_t captureSize() { return static_cast<std::int64_t>(CaptureFile(capturePath()).size()); }

int dumpToNull(const std::vector<std::string>& arguments) {
  const int null = ::open("/dev/null", O_WRONLY);
  const int status = cli::runDump(arguments, null, null);
  ::close(null);
  return status;
}

void CsvOutput(benchmark::State& state) {
  for (auto _ : state) {
    if (dumpToNull({"--format", "csv", capturePath()}) != 0) state.SkipWithError("krvl2-dump failed");
  }
  state.SetBytesProcessed(state.iterations() * captureSize());
}

// --quiet: reading, decoding and storing, nothing printed.
void ImportIntoNewArchive(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    removeArchive();
    state.ResumeTiming();
    if (dumpToNull({"--db", archivePath(), "--quiet", capturePath()}) != 0) state.SkipWithError("import failed");
  }
  state.SetBytesProcessed(state.iterations() * captureSize());
  state.counters["archive_mb"] = static_cast<double>(std::filesystem::file_size(archivePath())) / (1 << 20);
}

void ImportWithCsvOutput(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    removeArchive();
    state.ResumeTiming();
    if (dumpToNull({"--db", archivePath(), "--format", "csv", capturePath()}) != 0) {
      state.SkipWithError("import failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * captureSize());
}

// The capture's content is found in the archive: it is hashed, not imported.
void ImportAgain(benchmark::State& state) {
  for (auto _ : state) {
    if (dumpToNull({"--db", archivePath(), "--quiet", capturePath()}) != 0) state.SkipWithError("import failed");
  }
  state.SetBytesProcessed(state.iterations() * captureSize());
}

void ReadArchiveAsCsv(benchmark::State& state) {
  for (auto _ : state) {
    if (dumpToNull({"--db", archivePath(), "--format", "csv"}) != 0) state.SkipWithError("read back failed");
  }
  state.SetBytesProcessed(state.iterations() * captureSize());
}

// Peak resident memory of a process that imports the capture into a new
// archive: SQLite's page cache and little else.
void ImportPeakMemory(benchmark::State& state) {
  double megabytes = 0;
  for (auto _ : state) {
    removeArchive();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(dumpToNull({"--db", archivePath(), "--quiet", capturePath()}));
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("import failed");
    megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
  }
  state.counters["peak_rss_mb"] = megabytes;
}

}  // namespace

BENCHMARK(CsvOutput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ImportIntoNewArchive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ImportWithCsvOutput)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ImportAgain)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ReadArchiveAsCsv)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(ImportPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--capture-mb=", 13) == 0) captureMegabytes = std::strtoul(argv[i] + 13, nullptr, 10);
  }
  benchmark::Initialize(&argc, argv);
  capturePath();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
