#include "report/spool.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "capture/failure.h"

namespace krvl2::report {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;

Failure spoolFailure(int error) { return Failure(std::string("temporary file: ") + std::strerror(error)); }

}  // namespace

Spool::Spool() {
  // tmpfile() makes a file that nobody else can open and that vanishes with
  // the process, whatever way it ends. Its descriptor is used from here on.
  std::FILE* file = std::tmpfile();
  if (!file) throw spoolFailure(errno);
  fd_ = ::dup(::fileno(file));
  const int error = errno;
  std::fclose(file);
  if (fd_ < 0) throw spoolFailure(error);
  buffer_.reserve(kBlockSize);
}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

void Spool::append(std::string_view text) {
  buffer_.append(text);
  if (buffer_.size() >= kBlockSize) flush();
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
  if (::lseek(fd_, 0, SEEK_SET) < 0) throw spoolFailure(errno);
  const auto block = std::make_unique<char[]>(kBlockSize);
  for (;;) {
    const auto got = ::read(fd_, block.get(), kBlockSize);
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
