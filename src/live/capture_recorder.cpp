// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/capture_recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

#include "capture/capture_input.h"
#include "capture/failure.h"
#include "capture/kiss_bytes.h"
#include "live/session_wait.h"

namespace krvl2::live {

namespace {

constexpr char kFend = static_cast<char>(kKissFend);
constexpr auto kSyncInterval = std::chrono::seconds(1);

std::atomic<std::int64_t> syncs{0};

// A FIFO would hand the frames to whoever reads it, and a device (a serial
// line, the modem's own) would be written to: neither keeps a capture.
Failure noCaptureFile(mode_t mode) { return Failure("is " + kindOfFile(mode) + ", not a capture file to append to"); }

}  // namespace

CaptureRecorder::CaptureRecorder(const std::string& path, std::size_t largestFrame) : path_(path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) throw noCaptureFile(existing.st_mode);
  // Not blocking, not becoming a terminal's: should another file take the
  // name meanwhile, opening it does nothing before it is refused below.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (fd_ < 0) throw openFailure(errno, path);
  try {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) throw ioFailure(errno);
    if (!S_ISREG(info.st_mode)) throw noCaptureFile(info.st_mode);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) throw Failure("already being recorded into by another session");
      throw ioFailure(errno);
    }
    if (::fstat(fd_, &info) != 0) throw ioFailure(errno);
    if (info.st_size > 0) {
      // Read what the file holds, as the window will read it.
      const CaptureInput input = CaptureInput::borrowing(fd_);
      FrameStream stream(input, KissFramer::forCaptures());
      std::uint64_t wholeFrames = 0;
      // Where the last whole frame begins when it is a time stamp: each of
      // ours is written together with the frame it stamps, so one that ends
      // the file, or stands before a frame cut short, lost its frame to a
      // crash. Left there, it would be paired with the next frame appended,
      // and every stamp after it with the frame before its own.
      std::optional<std::uint64_t> lastStamp;
      const auto trimTo = [&](std::uint64_t end, const char* what) {
        const std::uint64_t cut = static_cast<std::uint64_t>(info.st_size) - end;
        if (::ftruncate(fd_, static_cast<off_t>(end)) != 0) throw ioFailure(errno);
        notice_ = std::string("removed ") + what + " at its end (" +
                  counted(static_cast<std::int64_t>(cut), "byte", "bytes") + ")";
      };
      for (;;) {
        const auto step = stream.next();
        if (step == FrameStream::Step::Frame) {
          if (stream.framer().isSatelliteFrame()) ++satelliteFramesBefore_;
          lastStamp = stream.framer().isRecord() ? std::optional(stream.frameStart()) : std::nullopt;
          wholeFrames = stream.frameEnd();
          continue;
        }
        if (step == FrameStream::Step::End) {
          if (lastStamp) trimTo(*lastStamp, "a time stamp without its frame");
          break;
        }
        const auto total = static_cast<std::uint64_t>(info.st_size);
        const std::uint64_t cut = total - wholeFrames;
        char first = 0;
        const bool ours = ::pread(fd_, &first, 1, static_cast<off_t>(wholeFrames)) == 1 && first == kFend;
        // Only the cut end of a write of ours is removed; anything else is no
        // capture to append to.
        if (stream.failure()->message() != readBeyondEndOfFile().message() || !ours || cut > largestFrame) {
          throw Failure("holds no whole KISS frames at its end; not appended to");
        }
        if (lastStamp) {
          trimTo(*lastStamp, "a frame cut short and its time stamp");
        } else {
          trimTo(wholeFrames, "a frame cut short");
        }
        break;
      }
    }
    const auto end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) throw ioFailure(errno);
    size_ = static_cast<std::uint64_t>(end);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  lastSync_ = Clock::now() - kSyncInterval;
}

CaptureRecorder::~CaptureRecorder() {
  if (fd_ >= 0) {
    ::fdatasync(fd_);
    ::close(fd_);
  }
}

void CaptureRecorder::write(std::span<const std::uint8_t> recordData, std::uint8_t command,
                            std::span<const std::uint8_t> data) {
  buffer_.clear();
  if (!recordData.empty()) {
    buffer_ += kFend;
    buffer_ += static_cast<char>(kTimestampCommand);
    buffer_.append(reinterpret_cast<const char*>(recordData.data()), recordData.size());
    buffer_ += kFend;
  }
  buffer_ += kFend;
  buffer_ += static_cast<char>(command);
  buffer_.append(reinterpret_cast<const char*>(data.data()), data.size());
  buffer_ += kFend;

  std::size_t done = 0;
  while (done < buffer_.size()) {
    const auto wrote = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      const int error = wrote < 0 ? errno : EIO;
      // Never half a frame behind the whole ones.
      [[maybe_unused]] const int cut = ::ftruncate(fd_, static_cast<off_t>(size_));
      throw ioFailure(error);
    }
    done += static_cast<std::size_t>(wrote);
  }
  size_ += buffer_.size();
  unsynced_ = true;
}

std::chrono::milliseconds CaptureRecorder::untilSyncDue(Clock::time_point now) const {
  if (!unsynced_) return std::chrono::milliseconds::max();
  const auto due = lastSync_ + kSyncInterval;
  if (due <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

void CaptureRecorder::syncWhenDue(Clock::time_point now) {
  if (unsynced_ && now - lastSync_ >= kSyncInterval) sync();
}

void CaptureRecorder::sync() {
  if (::fdatasync(fd_) != 0 && errno != EINVAL) throw ioFailure(errno);
  ++syncs;
  unsynced_ = false;
  lastSync_ = Clock::now();
}

std::int64_t CaptureRecorder::syncsMade() { return syncs.load(); }

void CaptureRecorder::close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (::fdatasync(fd) != 0 && errno != EINVAL) {
    const int error = errno;
    ::close(fd);
    throw ioFailure(error);
  }
  ++syncs;
  if (::close(fd) != 0) throw ioFailure(errno);
}

}  // namespace krvl2::live
