// SPDX-License-Identifier: GPL-3.0-or-later
// Following a capture that another program writes, as `tail -f` follows a
// file: its beacons are handed out as they are written, a frame still being
// written is waited for, and a capture that is truncated or replaced by
// another of its name is said so and read again from its beginning.
//
// Only a regular file is followed. A FIFO or a device is refused before it is
// opened (opening a FIFO waits for its writer), and opening never waits: what
// takes the name in between is refused once it is open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>

#include "capture/failure.h"
#include "live/session_wait.h"
#include "live/sessions.h"
#include "sources/satellite_frame_reader.h"

namespace krvl2::live {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFollowInterval{200};
// How long frames wait for records that a capture being written has not got
// yet, once it stopped growing.
constexpr milliseconds kLongestRecordWait{1000};

class FollowSession {
 public:
  FollowSession(const std::string& path, SessionSink& sink, const StopRequest& stop)
      : path_(path), sink_(sink), stop_(stop) {}

  int run() {
    try {
      openCapture();
    } catch (const Failure& failure) {
      sink_.tell(path_, failure.message());
      return 1;
    }
    sink_.begin(path_);
    sink_.captureFile(reader_->descriptor());
    int status = 0;
    try {
      status = followUntilStopped();
    } catch (const Failure& failure) {
      sink_.tell(path_, failure.message());
      status = 1;
    }
    if (reader_) {
      framesRead_ += reader_->framesRead();
      sink_.end(reader_->number());
    }
    const std::string note = sink_.summaryNote();
    if (sink_.closed()) status = 1;
    sink_.tell(path_, summary() + (note.empty() ? "" : ", " + note));
    return status;
  }

 private:
  void openCapture() {
    struct stat info {};
    std::unique_ptr<sources::SatelliteFrameReader> opened;
    if (path_ == "-") {
      // Standard input, open already: a file it was redirected from.
      if (::fstat(STDIN_FILENO, &info) != 0) throw ioFailure(errno);
      if (!S_ISREG(info.st_mode)) throw notFollowed(info.st_mode);
      opened = std::make_unique<sources::SatelliteFrameReader>(path_);
    } else {
      if (::stat(path_.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw notFollowed(info.st_mode);
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) throw openFailure(errno, path_);
      if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throw ioFailure(error);
      }
      if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw notFollowed(info.st_mode);
      }
      opened = std::make_unique<sources::SatelliteFrameReader>(CaptureInput::adopting(fd));
    }
    identity_ = info;
    opened->setFollowing();
    reader_ = std::move(opened);
  }

  static Failure notFollowed(mode_t mode) {
    return Failure("is " + kindOfFile(mode) + ", not a regular file; --follow reads a capture file that grows");
  }

  // 0 when stopped, 1 when the capture could not be read further. Throws
  // the failure of waiting or of opening the capture again.
  int followUntilStopped() {
    while (!sink_.closed()) {
      handOutWhatIsWritten();
      if (!reader_->waiting()) {
        // Only a failing read ends a capture that is followed.
        if (reader_->failure()) sink_.tell(path_, reader_->failure()->message());
        return 1;
      }
      if (reader_->hasWaitingFrames() && Clock::now() - lastChange_ >= kLongestRecordWait) {
        reader_->releaseWaitingFrames();
        continue;
      }
      pollfd watched{stop_.descriptor(), POLLIN, 0};
      waitForEvents(std::span(&watched, 1), kFollowInterval);
      if (stop_.requested()) break;
      if (const char* change = changeOfTheFile()) readAnew(change);
    }
    return 0;
  }

  void handOutWhatIsWritten() {
    while (reader_->next()) {
      tellThrownAway();
      sink_.beacon(reader_->number(), reader_->frame(), reader_->record());
      sink_.captureSize(reader_->position());
      ++beacons_;
    }
    tellThrownAway();
  }

  // Frames too long to be kept.
  void tellThrownAway() {
    for (const std::string& line : reader_->takeSkipped()) {
      sink_.tell(path_, line);
      ++thrownAway_;
    }
  }

  // "replaced" or "truncated" when the capture must be read from its
  // beginning again; nothing when it only grew, or stayed as it was.
  const char* changeOfTheFile() {
    struct stat current {};
    struct stat named {};
    if (::fstat(reader_->descriptor(), &current) != 0) current = identity_;
    // A file moved away or deleted is followed until another takes its name.
    const bool replaced = ::stat(path_.c_str(), &named) == 0 &&
                          (named.st_ino != identity_.st_ino || named.st_dev != identity_.st_dev);
    const bool truncated = static_cast<std::uint64_t>(current.st_size) < reader_->bytesRead();
    if (current.st_size != identity_.st_size || replaced) lastChange_ = Clock::now();
    identity_.st_size = current.st_size;
    if (replaced) return "replaced";
    if (truncated) return "truncated";
    return nullptr;
  }

  void readAnew(const char* change) {
    sink_.tell(path_, std::string(change) + "; reading it from its beginning");
    framesRead_ += reader_->framesRead();
    if (reader_->insideFrame()) ++thrownAway_;
    sink_.end(reader_->number());
    reader_.reset();
    openCapture();
    ++readAnew_;
    sink_.begin(path_);
    sink_.captureFile(reader_->descriptor());
  }

  std::string summary() const {
    return counted(framesRead_, "frame", "frames") + " read, " + counted(beacons_, "beacon", "beacons") +
           " of KRVL2, " + std::to_string(thrownAway_) + " thrown away, read anew " +
           counted(readAnew_, "time", "times");
  }

  const std::string& path_;
  SessionSink& sink_;
  const StopRequest& stop_;
  std::unique_ptr<sources::SatelliteFrameReader> reader_;
  struct stat identity_ {};
  Clock::time_point lastChange_ = Clock::now();
  std::int64_t framesRead_ = 0;
  std::int64_t beacons_ = 0;
  std::int64_t thrownAway_ = 0;
  std::int64_t readAnew_ = 0;
};

}  // namespace

int follow(const std::string& capturePath, SessionSink& sink, const StopRequest& stop) {
  return FollowSession(capturePath, sink, stop).run();
}

}  // namespace krvl2::live
