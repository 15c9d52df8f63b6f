// SPDX-License-Identifier: GPL-3.0-or-later
// ReadKssFile, both phases and the unescaping, on two captures of about
// 100 MB: a pass of many stations with frames of every length and many
// escapes, and a recording of the satellite's beacons alone. Each read is
// timed in turn with a plain read of the same file into new memory.
//
// ReadKssFileBothPhases opens the capture again and again into one decoder
// state, as the window does with capture after capture; ReadKssFileFirstOpen
// reads into a new state each time, as the first open after start-up, whose
// memory the system must still clear and map. The peak memory of one read is
// measured in a child process, as a multiple of the capture's size.
//
//   build/bench/capture_bench [--capture-mb=N]
#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "capture/kss_reader.h"

namespace {

using namespace krvl2;
using namespace krvl2::bench;

std::size_t captureMegabytes = 100;

const std::string& captureOf(const benchmark::State& state) {
  return state.range(0) == 0 ? mixedCapture(captureMegabytes) : beaconCapture(beaconsInMegabytes(captureMegabytes));
}

void readInto(DecoderState& decoder, const std::string& path) {
  auto capture = ReadKssFile(decoder, path);
  capture.readFrames(decoder);
  benchmark::DoNotOptimize(decoder.SatelliteFrameCount);
}

void readWhole(const std::string& path) {
  DecoderState decoder;
  readInto(decoder, path);
}

void ReadKssFileBothPhases(benchmark::State& state) {
  const std::string& path = captureOf(state);
  state.SetLabel(state.range(0) == 0 ? "mixed" : "beacons");
  DecoderState decoder;
  readInto(decoder, path);
  PairedTiming timing;
  for (auto _ : state) timing.run(state, [&] { plainRead(path); }, [&] { readInto(decoder, path); });
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

void ReadKssFileFirstOpen(benchmark::State& state) {
  const std::string& path = captureOf(state);
  state.SetLabel(state.range(0) == 0 ? "mixed" : "beacons");
  PairedTiming timing;
  for (auto _ : state) timing.run(state, [&] { plainRead(path); }, [&] { readWhole(path); });
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * fileSize(path));
}

void ReadKssFilePeakMemory(benchmark::State& state) {
  const std::string& path = captureOf(state);
  state.SetLabel(state.range(0) == 0 ? "mixed" : "beacons");
  double peak = 0;
  for (auto _ : state) peak = childPeakMemory([&] { readWhole(path); });
  const auto size = static_cast<double>(fileSize(path));
  state.counters["peak_rss_per_capture_byte"] = peak / size;
  state.counters["capture_mb"] = size / (1 << 20);
}

}  // namespace

// The peak memory first, before the reads in this process leave their memory
// to the child.
BENCHMARK(ReadKssFilePeakMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReadKssFileBothPhases)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(ReadKssFileFirstOpen)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

int main(int argc, char** argv) {
  captureMegabytes = sizeOption(argc, argv, "capture-mb", captureMegabytes);
  benchmark::Initialize(&argc, argv);
  mixedCapture(captureMegabytes);
  beaconCapture(beaconsInMegabytes(captureMegabytes));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
