// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump over a generated capture of about 100 MB, in each of its formats,
// with the output to /dev/null: the throughput in capture bytes a second,
// each run timed in turn with copying the same file to /dev/null as cat
// does. And the peak memory of a whole CSV run in a child process, which
// stays at a few megabytes whatever the capture's size since the frames
// stream from the file to the output.
//
//   build/bench/dump_bench [--capture-mb=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench_support.h"
#include "cli/dump.h"

namespace {

using namespace krvl2;
using namespace krvl2::bench;

std::size_t captureMegabytes = 100;

const char* const kFormats[] = {"csv", "json", "table", "panel"};

int dumpToNull(const char* format) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int status = cli::runDump({"--format", format, dumpCapture(captureMegabytes)}, null, null);
  ::close(null);
  return status;
}

void Dump(benchmark::State& state) {
  const char* format = kFormats[state.range(0)];
  state.SetLabel(format);
  const std::string& path = dumpCapture(captureMegabytes);
  PairedTiming timing;
  for (auto _ : state) {
    timing.run(state, [&] { plainCopy(path); }, [&] {
      if (dumpToNull(format) != 0) state.SkipWithError("krvl2-dump failed");
    });
  }
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

void CsvPeakMemory(benchmark::State& state) {
  const auto size = static_cast<double>(fileSize(dumpCapture(captureMegabytes)));
  double peak = 0;
  for (auto _ : state) {
    peak = childPeakMemory([] {
      if (dumpToNull("csv") != 0) ::_exit(1);
    });
    if (peak < 0) state.SkipWithError("krvl2-dump failed");
  }
  state.counters["peak_rss_mb"] = peak / (1 << 20);
  state.counters["peak_rss_per_capture_byte"] = peak / size;
  state.counters["capture_mb"] = size / (1 << 20);
}

}  // namespace

// The peak memory first, before the runs in this process leave their memory to
// the child.
BENCHMARK(CsvPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Dump)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

int main(int argc, char** argv) {
  captureMegabytes = sizeOption(argc, argv, "capture-mb", captureMegabytes);
  benchmark::Initialize(&argc, argv);
  dumpCapture(captureMegabytes);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
