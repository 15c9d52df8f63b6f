// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/capture_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace krvl2 {

namespace {

// 1 << 18 is 262144 bytes. Each FrameStream allocates it on its first read.
constexpr std::size_t kBufferSize = std::size_t{1} << 18;

}  // namespace

CaptureInput::CaptureInput(const std::string& path) {
  // Standard input is borrowed and never closed; every other descriptor opened here is owned.
  if (path == "-") {
    fd_ = STDIN_FILENO;
    owned_ = false;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw openFailure(errno, path);
  }
  // A throwing constructor runs no destructor, so the descriptor opened here must be closed before
  // the exception goes on.
  try {
    measure();
  } catch (...) {
    if (owned_) ::close(fd_);
    throw;
  }
}

// If measure() throws, this leaves the descriptor open; adopting() closes it and borrowing() must
// not.
CaptureInput::CaptureInput(int fd, bool owned) : fd_(fd), owned_(owned) { measure(); }

CaptureInput CaptureInput::borrowing(int fd) { return CaptureInput(fd, false); }

// The first measure() took the descriptor's current position as the start. Resetting base_ and
// setting end_ makes the second measure() skip that, so reading runs from byte 0. A 1000-byte file
// with length 600 gets size 600; with length 2000 it gets 1000.
CaptureInput CaptureInput::firstBytesOf(int fd, std::uint64_t length) {
  CaptureInput input(fd, false);
  if (!input.regular_) throw Failure("is not a regular file");
  input.base_ = 0;
  input.end_ = length;
  input.measure();
  return input;
}

CaptureInput CaptureInput::adopting(int fd) {
  try {
    return CaptureInput(fd, true);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

void CaptureInput::measure() {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) throw ioFailure(errno);
  if (S_ISDIR(info.st_mode)) throw openFailure(EISDIR, "");
  regular_ = S_ISREG(info.st_mode);
  if (!regular_) return;
  if (!end_) {
    // Standard input may stand anywhere in its file: read from there on.
    const auto here = ::lseek(fd_, 0, SEEK_CUR);
    // An lseek failure gives -1 and falls back to 0.
    base_ = here > 0 ? static_cast<std::uint64_t>(here) : 0;
  }
  const auto total = std::min(static_cast<std::uint64_t>(info.st_size), end_.value_or(UINT64_MAX));
  // The size is clamped at 0 when the position already lies past the end: with st_size 1000 and a
  // position of 300, the size is 700.
  size_ = total > base_ ? total - base_ : 0;
}

CaptureInput::~CaptureInput() {
  // A moved-from object has fd_ -1 and closes nothing.
  if (owned_ && fd_ >= 0) ::close(fd_);
}

CaptureInput::CaptureInput(CaptureInput&& other) noexcept
    : fd_(other.fd_),
      owned_(other.owned_),
      regular_(other.regular_),
      size_(other.size_),
      base_(other.base_),
      end_(other.end_),
      peeked_(std::move(other.peeked_)),
      observer_(std::move(other.observer_)) {
  other.fd_ = -1;
}

long CaptureInput::read(std::uint64_t offset, std::uint8_t* into, std::size_t room) const {
  // Bytes kept by peek() go out first, whatever the offset, and a call hands out no more than
  // them. The observer sees them here, because peek() read them without it.
  if (!peeked_.empty() && room > 0) {
    const std::size_t count = std::min(room, peeked_.size());
    std::memcpy(into, peeked_.data(), count);
    peeked_.erase(0, count);
    if (observer_) observer_({into, count});
    return static_cast<long>(count);
  }
  if (end_) {
    if (offset >= *end_) return 0;
    // The room is cut so that no read passes end_. Offsets count from base_.
    room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *end_ - offset));
  }
  for (;;) {
    const auto got = regular_ ? ::pread(fd_, into, room, static_cast<off_t>(base_ + offset)) : ::read(fd_, into, room);
    if (got > 0 && observer_ && !regular_) observer_({into, static_cast<std::size_t>(got)});
    // A read cut short by a signal is tried again; any other failure returns -1 with errno as the
    // read left it.
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

std::string CaptureInput::peek(std::size_t count) {
  // A regular file is read at positions, so peeking takes nothing away and keeps nothing.
  if (regular_) {
    std::string bytes(count, '\0');
    std::size_t got = 0;
    while (got < count) {
      const long n = read(got, reinterpret_cast<std::uint8_t*>(bytes.data()) + got, count - got);
      // A failing read is met again, and reported, by the reader.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }
  // Asking again for more reads on from where the last peek stopped.
  while (peeked_.size() < count) {
    const std::size_t had = peeked_.size();
    peeked_.resize(count);
    long n = 0;
    do {
      n = ::read(fd_, peeked_.data() + had, count - had);
    } while (n < 0 && errno == EINTR);
    // A failed read counts as no bytes, and the loop stops.
    peeked_.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
    if (n <= 0) break;
  }
  return peeked_.substr(0, count);
}

// ---- FrameStream ---------------------------------------------------------

FrameStream::FrameStream(const CaptureInput& input, KissFramer framer, std::uint64_t offset, bool atFrameBoundary)
    : input_(input), framer_(std::move(framer)), offset_(offset), anyFrame_(atFrameBoundary) {}

FrameStream::Step FrameStream::next() {
  if (finished_) return failure_ ? Step::Failed : Step::End;
  for (;;) {
    if (begin_ < end_) {
      // The start is taken where the framer last stood between frames before taking more bytes.
      if (framer_.betweenFrames()) frameStart_ = position();
      begin_ += framer_.take({buffer_.get() + begin_, end_ - begin_});
      if (framer_.frameComplete()) {
        // begin_ stands just past the bytes the framer took, so frameEnd() is right and the next
        // call goes on with the rest of the buffer.
        anyFrame_ = true;
        return Step::Frame;
      }
      continue;
    }
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
    // Every byte of the buffer has been taken by now. On the first call end_ is 0, so reading
    // starts at the given offset.
    offset_ += end_;
    begin_ = end_ = 0;
    const long got = input_.read(offset_, buffer_.get(), kBufferSize);
    if (got > 0) {
      end_ = static_cast<std::size_t>(got);
      continue;
    }
    // A non-blocking input with nothing ready, or the end while following, leaves the stream
    // unfinished. offset_ is kept, so a later call reads again from the same place.
    if (got < 0 && errno == EAGAIN) return Step::Waiting;
    if (got == 0 && following_) return Step::Waiting;
    finished_ = true;
    if (got < 0) {
      failure_ = ioFailure(errno);
    } else if (!anyFrame_ || !framer_.betweenFrames()) {
      failure_ = readBeyondEndOfFile();
    }
    return failure_ ? Step::Failed : Step::End;
  }
}

}  // namespace krvl2
