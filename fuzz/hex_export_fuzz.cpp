// SPDX-License-Identifier: GPL-3.0-or-later
// The .HEX export of any frames: the file holds each counted frame's text and
// CR LF, in order (an empty line for a frame counted but not held, as after a
// failed read), and nothing is left beside it.
#include <fuzzer/FuzzedDataProvider.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "capture/decoder_state.h"
#include "export/hex_writer.h"
#include "fuzz_support.h"

namespace {

// One directory for the whole run, in memory where the system has it: the
// export makes its file durable, which costs nothing there.
const std::string& exportDirectory() {
  static const std::string directory = [] {
    std::string pattern = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/krvl2-fuzz-XXXXXX");
    if (!::mkdtemp(pattern.data())) krvl2::fuzz::fail("no directory for the exports");
    return pattern;
  }();
  return directory;
}

int entriesIn(const std::string& directory) {
  int count = 0;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
    }
    ::closedir(dir);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krvl2;
  using namespace krvl2::fuzz;
  FuzzedDataProvider input(data, size);
  DecoderState state;
  state.HexExportPath = exportDirectory() + "/pass.HEX";
  std::string expected;
  const int held = input.ConsumeIntegralInRange(0, 20);
  // Now and then a frame longer than the writer's block of lines.
  const std::size_t longFrame = input.ConsumeIntegralInRange(0, 63) == 0 ? input.ConsumeIntegralInRange(0, 400000) : 0;
  for (int i = 0; i < held; ++i) {
    std::string bytes = input.ConsumeRandomLengthString(600);
    if (i == 0) bytes.resize(std::max(bytes.size(), longFrame), static_cast<char>(0xDB));
    const std::string text = hexText(bytes);
    state.SatelliteFrames.append(text);
    expected += text + "\r\n";
  }
  const int missing = input.ConsumeIntegralInRange(0, 3);
  state.SatelliteFrameCount = held + missing;
  for (int i = 0; i < missing; ++i) expected += "\r\n";

  WriteHexFile(state);
  std::string written(expected.size() + 1, '\0');
  const int fd = ::open(state.HexExportPath.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "the export is missing");
  std::size_t got = 0;
  for (ssize_t n; (n = ::read(fd, written.data() + got, written.size() - got)) > 0;) got += static_cast<std::size_t>(n);
  ::close(fd);
  written.resize(got);
  check(written == expected, "the export's bytes");
  check(exportNotice(state.HexExportPath) == " Writing pass.HEX", "the notice");
  check(entriesIn(exportDirectory()) == 1, "a file left beside the export");
  return 0;
}
