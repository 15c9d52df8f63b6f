// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace krvl2::fuzz {

// The memory file has no directory entry, so the /proc/self/fd path built from its descriptor is
// what lets code that takes only a path open these bytes; MFD_CLOEXEC keeps the descriptor out of
// child processes.
MemoryFile::MemoryFile(const std::uint8_t* data, std::size_t size) {
  fd_ = ::memfd_create("krvl2-fuzz", MFD_CLOEXEC);
  if (fd_ < 0) fail("memfd_create failed");
  path_ = "/proc/self/fd/" + std::to_string(fd_);
  refill({reinterpret_cast<const char*>(data), size});
}

void MemoryFile::refill(std::string_view bytes) {
  // Truncating to zero first drops any longer earlier content, and the seek makes the writes start
  // at byte 0.
  if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) fail("cannot empty the memory file");
  std::size_t done = 0;
  // A write may take fewer bytes than asked, so the loop goes on from where it stopped; a zero or
  // failed write aborts rather than spinning.
  while (done < bytes.size()) {
    const auto written = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (written <= 0) fail("cannot fill the memory file");
    done += static_cast<std::size_t>(written);
  }
  if (::lseek(fd_, 0, SEEK_SET) != 0) fail("cannot rewind the memory file");
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) ::close(fd_);
}

// pread reads at an explicit offset and leaves the descriptor's own offset alone, so reading the
// content does not disturb a writer; the loop ends at the first zero or failed read.
std::string MemoryFile::content() const {
  std::string text;
  char buffer[1 << 14];
  for (off_t at = 0;;) {
    const auto got = ::pread(fd_, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

// Each byte takes three characters, so 0xDB gives "DB " and the text ends with a blank; no bytes
// give an empty text.
KRVL2_CHECK_CODE std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(bytes.size() * 3, ' ');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    text[3 * i] = kDigits[b >> 4];
    text[3 * i + 1] = kDigits[b & 0x0F];
  }
  return text;
}

void fail(const std::string& what) {
  std::fprintf(stderr, "\nFUZZ CHECK FAILED: %s\n", what.c_str());
  // Aborting rather than exiting makes libFuzzer treat the failed check as a crash.
  std::abort();
}

}  // namespace krvl2::fuzz
