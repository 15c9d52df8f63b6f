// SPDX-License-Identifier: GPL-3.0-or-later
// Throughput of WriteHexFile on about 100 MB of frame texts, each run timed in
// turn with a plain write of the same number of bytes to a file of its own.
// Both end with the data flushed to disk, since the export does not replace
// the old file before its new content is safe, so both are timed in real time.
//
//   build/bench/export_bench [--export-mb=N]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "export/hex_writer.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace {

using namespace krvl2;
using namespace krvl2::testing;
using namespace krvl2::bench;

std::size_t exportMegabytes = 100;

TempDir& benchDirectory() {
  static TempDir dir;
  return dir;
}

// Beacons of 52 to 300 bytes, as a long pass of many stations gives them.
const DecoderState& capture() {
  static const DecoderState state = [] {
    DecoderState decoder;
    decoder.HexExportPath = benchDirectory().file("bench.HEX");
    std::mt19937 random(2021);
    const std::size_t target = exportMegabytes << 20;
    std::size_t lineBytes = 0;
    while (lineBytes < target) {
      auto beacon = satelliteFrame().withSequence(static_cast<std::uint16_t>(random()));
      beacon.withLength(52 + random() % 249, static_cast<std::uint8_t>(random()));
      const auto text = beacon.text();
      decoder.SatelliteFrames.append(text);
      ++decoder.SatelliteFrameCount;
      lineBytes += text.size() + 2;
    }
    return decoder;
  }();
  return state;
}

std::int64_t exportBytes() {
  std::int64_t bytes = 0;
  for (std::int32_t i = 0; i < capture().SatelliteFrameCount; ++i) {
    bytes += static_cast<std::int64_t>(capture().SatelliteFrames.at(i).size()) + 2;
  }
  return bytes;
}

void plainWrite(std::size_t size) {
  static const std::vector<char> block(std::size_t{1} << 20, 'A');
  const std::string path = benchDirectory().file("plain.bin");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  for (std::size_t done = 0; done < size;) {
    const auto written = ::write(fd, block.data(), std::min(block.size(), size - done));
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  ::fsync(fd);
  ::close(fd);
}

void WriteHexFileWhole(benchmark::State& state) {
  const auto size = exportBytes();
  PairedTiming timing;
  for (auto _ : state) {
    timing.run(state, [&] { plainWrite(static_cast<std::size_t>(size)); }, [] { WriteHexFile(capture()); });
  }
  timing.report(state);
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["frames"] = capture().SatelliteFrameCount;
}

}  // namespace

BENCHMARK(WriteHexFileWhole)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

int main(int argc, char** argv) {
  exportMegabytes = sizeOption(argc, argv, "export-mb", exportMegabytes);
  benchmark::Initialize(&argc, argv);
  capture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
