// SPDX-License-Identifier: GPL-3.0-or-later
// The capture that reception records: every frame received, each written
// with the time-stamp record that goes with it in one write, appended to the
// file, and made durable at least once a second and at the end.
//
// One write a record and its frame means that a crash never leaves half a
// frame behind a whole one: at worst the last write is cut, and the next
// session removes a frame cut at the very end before it appends. A file that
// does not read as a capture, or is no regular file at all (a FIFO, a device),
// is never appended to, and two sessions never record into one file at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace krvl2::live {

class CaptureRecorder {
 public:
  using Clock = std::chrono::steady_clock;

  // Opens `path` for appending, creating it when missing. Throws a failure
  // when it is no regular file, cannot be opened or locked, or holds something
  // other than whole frames (a frame cut at its end, of at most
  // `largestFrame` bytes, is removed and said in `notice`).
  CaptureRecorder(const std::string& path, std::size_t largestFrame);
  ~CaptureRecorder();
  CaptureRecorder(const CaptureRecorder&) = delete;
  CaptureRecorder& operator=(const CaptureRecorder&) = delete;

  // The satellite's frames the file held already, so that the frames of this
  // session are numbered as a later read of the whole file numbers them.
  std::int64_t satelliteFramesBefore() const { return satelliteFramesBefore_; }
  // What opening had to mend, or empty.
  const std::string& notice() const { return notice_; }

  // The file, and the bytes it holds: every write that succeeded, whole.
  int descriptor() const { return fd_; }
  std::uint64_t size() const { return size_; }

  // Appends a frame (its command byte and its data as received) after its
  // time-stamp record's data (none when empty), with one write. Throws the
  // failure of the write, having cut the file back to its last whole frame.
  void write(std::span<const std::uint8_t> recordData, std::uint8_t command, std::span<const std::uint8_t> data);

  // Makes what was written durable when the last time is a second ago.
  void syncWhenDue(Clock::time_point now);
  // How long until syncWhenDue() has work, or none.
  std::chrono::milliseconds untilSyncDue(Clock::time_point now) const;
  // Makes everything durable and closes the file; throws its failure.
  void close();

  // How many times any recorder of this process has made its file durable:
  // what a test watches to see that a session syncs while data pours in.
  static std::int64_t syncsMade();

 private:
  void sync();

  std::string path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::int64_t satelliteFramesBefore_ = 0;
  std::string notice_;
  bool unsynced_ = false;
  Clock::time_point lastSync_;
  std::string buffer_;
};

}  // namespace krvl2::live
