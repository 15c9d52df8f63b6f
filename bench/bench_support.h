// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks share: the generated captures, and timing an operation
// in turn with the plain operation it stands beside.
//
// On a machine where others work too, a time alone says little; the ratio of
// two operations timed in turn, pair by pair, says what matters. Every
// benchmark here therefore runs its plain yardstick (reading the file, copying
// it, writing as many bytes) before each run of the operation measured,
// reports the operation's real time, and prints the median of the pairs'
// ratios as `x_plain`: the operation's time divided by the yardstick's (4
// means a quarter of the plain operation's speed).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace krvl2::bench {

// A pass of many stations: satellite frames of 52 to 300 bytes with their time
// stamps, other stations' frames, and data bytes that need escapes. About
// `megabytes` MB; made once per process and removed at its end.
const std::string& mixedCapture(std::size_t megabytes);

// Safe-mode beacons of 52 bytes, each after its 8-byte time stamp, with varying
// readings (one in eight carrying an escape): a long recording of the
// satellite alone. `beacons` beacons; made once per process.
const std::string& beaconCapture(std::size_t beacons);

// The number of beacons that make about `megabytes` MB of beaconCapture.
std::size_t beaconsInMegabytes(std::size_t megabytes);

// Beacons with their time stamps and varying readings, other stations' frames
// between them, and the escapes that readings such as C0 bring: what
// krvl2-dump is given. About `megabytes` MB; made once per process.
const std::string& dumpCapture(std::size_t megabytes);

std::int64_t fileSize(const std::string& path);

// Reads the whole file into memory, as a program that only loads it would.
void plainRead(const std::string& path);

// Reads the file and writes it to /dev/null in blocks, as cat does.
void plainCopy(const std::string& path);

// Times `plain` and `operation` in turn, once per benchmark iteration.
class PairedTiming {
 public:
  // Runs both; the operation's real time becomes the iteration's time (the
  // benchmark must use UseManualTime).
  void run(benchmark::State& state, const std::function<void()>& plain, const std::function<void()>& operation);
  // Adds `x_plain` and `plain_ms` to the benchmark's counters.
  void report(benchmark::State& state) const;

 private:
  std::vector<double> plainSeconds_;
  std::vector<double> ratios_;
};

double secondsSince(std::chrono::steady_clock::time_point start);

// The median of some figures (the mean of the two middle ones for an even
// count); 0 for none.
double median(std::vector<double> values);

// Peak resident memory, in bytes, of a child process that runs `work`.
double childPeakMemory(const std::function<void()>& work);

// Takes "--NAME=N" out of the arguments, or gives `fallback`.
std::size_t sizeOption(int& argc, char** argv, const std::string& name, std::size_t fallback);

}  // namespace krvl2::bench
