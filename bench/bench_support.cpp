// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::bench {

using namespace krvl2::testing;

namespace {

// One TempDir for the whole process, made on first use; every capture file is written into it and
// its path stays valid until the process ends.
TempDir& benchDirectory() {
  static TempDir dir;
  return dir;
}

// Writes the capture that `build` makes under `name`, once per process.
const std::string& captureFile(const std::string& name, const std::function<void(CaptureBuilder&)>& build) {
  // Maps each capture name to its path. A later call with a name already made returns the stored
  // path and never runs its `build`. The reference returned stays valid, since emplacing into a
  // std::map does not move existing entries.
  static std::map<std::string, std::string> made;
  auto found = made.find(name);
  if (found == made.end()) {
    CaptureBuilder capture;
    build(capture);
    const std::string path = benchDirectory().file(name);
    capture.writeTo(path);
    found = made.emplace(name, path).first;
  }
  return found->second;
}

// Bytes of one record in beaconCapture, used to turn megabytes into a beacon count.
constexpr std::size_t kBeaconCaptureBytes = 12 + 55;  // record and frame, without escapes

}  // namespace

const std::string& mixedCapture(std::size_t megabytes) {
  return captureFile("mixed-" + std::to_string(megabytes) + ".kss", [megabytes](CaptureBuilder& capture) {
    std::mt19937 random(2019);
    // For example, 100 MB gives 104857600 bytes. The loop checks the size only after a whole
    // record, so the file ends slightly past the target.
    const std::size_t target = megabytes << 20;
    std::uint64_t millis = unixMillis(2019, 1, 1, 0, 0, 0);
    // The fixed seed makes every run write the same bytes, so timings compare across machines and
    // runs.
    while (capture.bytes().size() < target) {
      capture.timestamp(millis += 10000);
      auto beacon = satelliteFrame().withSequence(static_cast<std::uint16_t>(random()));
      // 52 + 0..248 gives frame lengths from 52 to 300.
      beacon.withLength(52 + random() % 249);
      // Each byte from position 53 to the frame's size is one of the two escape values with chance
      // 1 in 64 each, so about one byte in 32 needs an escape. Every other byte is random.
      for (std::size_t k = 53; k <= beacon.bytes().size(); ++k) {
        const auto roll = random() % 64;
        beacon.setByte(static_cast<int>(k), roll == 0 ? 0xC0 : roll == 1 ? 0xDB : static_cast<std::uint8_t>(random()));
      }
      capture.frame(beacon.bytes());
      // On average one beacon in four is followed by another station's frame with 20 to 119 'x'
      // bytes.
      if (random() % 4 == 0) capture.frame(otherStationFrame("N0CALL", std::string(20 + random() % 100, 'x')));
    }
  });
}

// Worked number: 100 MB gives 104857600 / 67 = 1565038 beacons, rounded down.
std::size_t beaconsInMegabytes(std::size_t megabytes) { return (megabytes << 20) / kBeaconCaptureBytes; }

const std::string& beaconCapture(std::size_t beacons) {
  return captureFile("beacons-" + std::to_string(beacons) + ".kss", [beacons](CaptureBuilder& capture) {
    std::mt19937 random(1957);
    std::uint64_t millis = unixMillis(2020, 3, 1, 0, 0, 0);
    for (std::size_t i = 0; i < beacons; ++i) {
      // Steps of 10000 to 10099 ms keep the time stamps rising but uneven.
      capture.timestamp(millis += 10000 + random() % 100);
      auto beacon = satelliteFrame()
                        .withSequence(static_cast<std::uint16_t>(i))
                        .withObcTime(static_cast<std::uint32_t>(millis / 1000))
                        .withBatteryMv(static_cast<std::uint16_t>(7000 + random() % 1500))
                        .withTotalCurrentMa(static_cast<std::uint16_t>(200 + random() % 200))
                        .withForwardPower(static_cast<std::uint16_t>(random() % 1000))
                        .withPaTemperature(static_cast<std::uint16_t>(150 + random() % 150))
                        .withDoppler(static_cast<std::uint16_t>(random()))
                        .withRssi(static_cast<std::uint16_t>(915 + random() % 45));
      // On average one beacon in eight gets this fixed bus voltage, the value the header counts as
      // carrying an escape.
      if (random() % 8 == 0) beacon.withBusVoltage(0x01C0);
      capture.frame(beacon.bytes());
    }
  });
}

const std::string& dumpCapture(std::size_t megabytes) {
  return captureFile("dump-" + std::to_string(megabytes) + ".kss", [megabytes](CaptureBuilder& capture) {
    std::mt19937 random(2019);
    const std::size_t target = megabytes << 20;
    std::uint64_t millis = unixMillis(2019, 1, 1, 0, 0, 0);
    // As a uint16_t, the sequence wraps to 0 after 65535 beacons.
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
  });
}

// Gives -1 when the file cannot be opened; otherwise gives the offset of its end, which is its
// size.
std::int64_t fileSize(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const auto size = fd < 0 ? -1 : ::lseek(fd, 0, SEEK_END);
  if (fd >= 0) ::close(fd);
  return size;
}

void plainRead(const std::string& path) {
  const auto size = static_cast<std::size_t>(fileSize(path));
  // The buffer is not zeroed, so the timing covers only the reads, as in a program that loads the
  // file.
  const auto bytes = std::make_unique_for_overwrite<char[]>(size);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::size_t done = 0;
  // Loops because read may return fewer bytes than asked. It stops at end of file (0) or on an
  // error (-1).
  while (done < size) {
    const auto got = ::read(fd, bytes.get() + done, size - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  // Without these, the compiler could drop the unused buffer and the reads with it.
  benchmark::DoNotOptimize(bytes.get());
  benchmark::ClobberMemory();
}

void plainCopy(const std::string& path) {
  constexpr std::size_t kBlock = std::size_t{1} << 17;  // as cat reads
  // Static, so the 128 KiB block is allocated once per process rather than inside each timed copy.
  static const auto block = std::make_unique<char[]>(kBlock);
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (;;) {
    const auto got = ::read(in, block.get(), kBlock);
    if (got <= 0) break;
    if (::write(out, block.get(), static_cast<std::size_t>(got)) != got) break;
  }
  ::close(in);
  ::close(out);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Example: {3, 1, 2} sorts to 1 2 3 and gives 2; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5. The
  // vector is taken by value, so sorting leaves the caller's copy alone.
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PairedTiming::run(benchmark::State& state, const std::function<void()>& plain,
                       const std::function<void()>& operation) {
  // The yardstick runs first and the operation right after it, so both meet the same load on the
  // machine.
  auto start = std::chrono::steady_clock::now();
  plain();
  const double plainSeconds = secondsSince(start);
  start = std::chrono::steady_clock::now();
  operation();
  const double seconds = secondsSince(start);
  // Only the operation's time is reported, so the benchmark must be registered with UseManualTime.
  state.SetIterationTime(seconds);
  plainSeconds_.push_back(plainSeconds);
  // Example: plain 0.5 s and operation 2 s store a ratio of 4.
  ratios_.push_back(seconds / plainSeconds);
}

void PairedTiming::report(benchmark::State& state) const {
  state.counters["x_plain"] = median(ratios_);
  state.counters["plain_ms"] = median(plainSeconds_) * 1000;
}

double childPeakMemory(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child == 0) {
    // _exit skips atexit handlers and static destructors, so the child does not run them on its
    // copies of the parent's statics.
    work();
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  ::wait4(child, &status, 0, &usage);
  // -1 when the child was killed by a signal or exited non-zero; callers treat a negative result
  // as failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  // On Linux, ru_maxrss is in kilobytes, hence the factor of 1024.
  return static_cast<double>(usage.ru_maxrss) * 1024.0;
}

std::size_t sizeOption(int& argc, char** argv, const std::string& name, std::size_t fallback) {
  const std::string prefix = "--" + name + "=";
  std::size_t value = fallback;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    // Every matching argument is taken out and the last one wins. For example, "--capture-mb=10"
    // gives 10, and a value with no digits gives 0.
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      value = std::strtoul(argv[i] + prefix.size(), nullptr, 10);
    } else {
      // The other arguments move down in order, with argv[0] kept, so benchmark::Initialize never
      // sees the option.
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return value;
}

}  // namespace krvl2::bench
