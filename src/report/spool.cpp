// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "capture/failure.h"

namespace krvl2::report {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

Failure spoolFailure(int error) { return Failure(std::string("temporary file: ") + std::strerror(error)); }

}  // namespace

Spool::Spool(std::size_t bufferSize) : bufferSize_(bufferSize) {
  // In $TMPDIR (or /tmp), removed at once: nobody else can open the file, and
  // it vanishes with the process, whatever way that ends.
  const char* directory = std::getenv("TMPDIR");
  std::string path = std::string(directory && *directory ? directory : "/tmp") + "/krvl2-report-XXXXXX";
  fd_ = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd_ < 0) throw spoolFailure(errno);
  ::unlink(path.c_str());
  buffer_.reserve(bufferSize_);
}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

void Spool::append(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= bufferSize_) flush();
}

void Spool::flush() {
  std::string_view rest = buffer_;
  while (!rest.empty() && error_ == 0) {
    const auto written = ::write(fd_, rest.data(), rest.size());
    if (written < 0) {
      if (errno != EINTR) error_ = errno;
      continue;
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  buffer_.clear();
}

void Spool::readBack(const std::function<void(std::string_view)>& piece) {
  flush();
  if (error_ != 0) throw spoolFailure(error_);
  const off_t size = ::lseek(fd_, 0, SEEK_END);
  if (size < 0 || ::lseek(fd_, 0, SEEK_SET) < 0) throw spoolFailure(errno);
  // A small spool, as most of a report's columns are, reads in a small block.
  const std::size_t blockSize = std::clamp(static_cast<std::size_t>(size), std::size_t{1}, kBlockSize);
  const auto block = std::make_unique_for_overwrite<char[]>(blockSize);
  for (;;) {
    const auto got = ::read(fd_, block.get(), blockSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw spoolFailure(errno);
    }
    if (got == 0) break;
    piece(std::string_view(block.get(), static_cast<std::size_t>(got)));
  }
  // Appending may go on after a read-back.
  if (::lseek(fd_, 0, SEEK_END) < 0) throw spoolFailure(errno);
}

}  // namespace krvl2::report
