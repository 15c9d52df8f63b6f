// SPDX-License-Identifier: GPL-3.0-or-later
// What the fuzz targets share: a capture held in memory under a path the
// program can open, and the frame hex text of raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// For the checks' own code: the fuzzer should steer by the program's
// branches, not by those of the model it is checked against.
#define KRVL2_CHECK_CODE __attribute__((no_sanitize("coverage")))

namespace krvl2::fuzz {

// A file in memory (no disk) holding the given bytes, with a path that
// open() accepts; closed when this goes away. One made once and refilled for
// each input spares the system calls of making a new one.
class MemoryFile {
 public:
  MemoryFile(const std::uint8_t* data, std::size_t size);
  explicit MemoryFile(std::string_view bytes)
      : MemoryFile(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) {}
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  const std::string& path() const { return path_; }
  int descriptor() const { return fd_; }
  // Makes the file hold these bytes instead, and read or write from its start.
  void refill(std::string_view bytes);
  // Everything the file holds now (for output written into it).
  std::string content() const;

 private:
  int fd_ = -1;
  std::string path_;
};

// Two upper-case hex digits and a blank for each byte.
std::string hexText(std::string_view bytes);

// Stops the run with a message when a check fails: libFuzzer keeps the input.
[[noreturn]] void fail(const std::string& what);

inline void check(bool condition, const std::string& what) {
  if (!condition) fail(what);
}

}  // namespace krvl2::fuzz
