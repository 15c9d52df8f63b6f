// SPDX-License-Identifier: GPL-3.0-or-later
// Importing krvl2-dump's generated capture into a PostgreSQL archive (a
// server of the benchmark's own, on this machine), beside importing it into
// an SQLite archive and printing it as CSV; then eight stations that heard
// the same pass importing their captures at once, beside one station alone.
// Each import goes into a new database.
//
//   build/bench/pg_archive_bench [--capture-mb=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "cli/dump.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace {

using namespace krvl2;
using namespace krvl2::bench;

std::size_t captureMegabytes = 10;
constexpr int kStations = 8;

const std::string& capturePath() { return dumpCapture(captureMegabytes); }

krvl2::testing::TempDir& directory() {
  static krvl2::testing::TempDir dir;
  return dir;
}

krvl2::testing::PgServer& server() {
  // Flushing as a server for users does.
  static krvl2::testing::PgServer pg(true);
  return pg;
}

// The captures of eight stations that heard the same pass: the same frames,
// each capture beginning with a frame of its own station, so that each is a
// capture of its own and every beacon is received eight times.
const std::vector<std::string>& stationCaptures() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> list;
    std::ifstream whole(capturePath(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
    for (int station = 0; station < kStations; ++station) {
      const std::string path = directory().file("station" + std::to_string(station) + ".kss");
      std::ofstream out(path, std::ios::binary);
      // A KISS frame of another station's name: not a beacon.
      out << '\xC0' << '\x00' << "station " << station << '\xC0' << content;
      list.push_back(path);
    }
    return list;
  }();
  return paths;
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

void ImportIntoSqlite(benchmark::State& state) {
  PairedTiming timing;
  int run = 0;
  for (auto _ : state) {
    const std::string archive = directory().file("bench" + std::to_string(run++) + ".db");
    timing.run(state, [&] { printCsv(state); }, [&] {
      if (dumpToNull({"--db", archive, "--quiet", capturePath()}) != 0) state.SkipWithError("import failed");
    });
  }
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * fileSize(capturePath()));
}

void ImportIntoPostgres(benchmark::State& state) {
  PairedTiming timing;
  for (auto _ : state) {
    const std::string archive = server().newDatabase();
    timing.run(state, [&] { printCsv(state); }, [&] {
      if (dumpToNull({"--db", archive, "--quiet", capturePath()}) != 0) state.SkipWithError("import failed");
    });
  }
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * fileSize(capturePath()));
}

// `stations` processes, each importing one station's capture, all at once;
// the time until the last has finished.
void ImportStationsAtOnce(benchmark::State& state) {
  const int stations = static_cast<int>(state.range(0));
  const auto& captures = stationCaptures();
  for (auto _ : state) {
    const std::string archive = server().newDatabase();
    // The archive's schema made first, as a club's database has it.
    dumpToNull({"--db", archive, "--quiet"});
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int station = 0; station < stations; ++station) {
      const pid_t child = ::fork();
      if (child == 0) ::_exit(dumpToNull({"--db", archive, "--quiet", captures[station]}));
      children.push_back(child);
    }
    for (const pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("an import failed");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(state.iterations() * stations * fileSize(capturePath()));
  state.counters["stations"] = stations;
}

}  // namespace

BENCHMARK(ImportIntoSqlite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(ImportIntoPostgres)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(ImportStationsAtOnce)->Arg(1)->Arg(kStations)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

int main(int argc, char** argv) {
  captureMegabytes = sizeOption(argc, argv, "capture-mb", captureMegabytes);
  benchmark::Initialize(&argc, argv);
  capturePath();
  server();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
