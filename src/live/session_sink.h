// SPDX-License-Identifier: GPL-3.0-or-later
// Whoever shows what a live session receives: krvl2-dump prints it, a window
// may show it. The session hands over each beacon the moment its frame is
// complete, and says what happens to its link, its record and its capture.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krvl2::live {

class SessionSink {
 public:
  virtual ~SessionSink() = default;

  // The beacons that follow are those of `name`: the recorded capture, the
  // link when nothing is recorded, or the capture that is followed.
  virtual void begin(const std::string& name) = 0;

  // Beacon `number`, numbered as a later read of the capture numbers it, as
  // its frame text (escapes removed) with its time-stamp record.
  virtual void beacon(std::int64_t number, std::string_view frame, std::string_view record) = 0;

  // After the last beacon of what begin() named; `beacons` were handed over.
  virtual void end(std::int64_t beacons) = 0;

  // A line to tell about `subject` (a link, a record, a capture): a drop, a
  // reconnection, a failure, the summary at the end.
  virtual void tell(const std::string& subject, const std::string& message) = 0;

  // The beacons can no longer go anywhere (the output failed); the session
  // then ends, as it ends on a failure.
  virtual bool closed() const = 0;

  // What begin() named is a file: the capture recorded, or the capture
  // followed, open as `descriptor` while this is told. A sink that reads it
  // (an archive keeps its content) opens it again for itself, and never
  // writes it.
  virtual void captureFile(int /*descriptor*/) {}

  // The capture file holds, written whole, the frames of every beacon handed
  // over so far within its first `bytes`: told after each beacon of a capture
  // file, and at the end of a recorded one with all it holds.
  virtual void captureSize(std::uint64_t /*bytes*/) {}
  // Asked once, when the session has ended and its record is durable, just
  // before its summary: what the sink adds to the summary line (such as the
  // rows its output had to leave out), or empty.
  virtual std::string summaryNote() { return {}; }
};

}  // namespace krvl2::live
