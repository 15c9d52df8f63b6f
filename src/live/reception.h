// SPDX-License-Identifier: GPL-3.0-or-later
// What reception makes of each frame that a modem hands over: what goes into
// the recorded capture, and which beacon to show with which time stamp.
//
// The window pairs the n-th time-stamp record of a capture with its n-th
// satellite frame, by position alone. So in a recorded capture every frame of
// KRVL2 is preceded by exactly one record and no other frame by any: a record
// that the stream brings (a decoder's own time stamp) goes with the frame
// right after it when that is a beacon, and is left out otherwise; a beacon
// that comes without one is stamped with this computer's clock when its
// closing FEND arrived. Other stations' frames are recorded as they came,
// without a stamp. A beacon is shown with exactly the record written before
// it, so what is shown live is what the window and krvl2-dump show for the
// recorded capture afterwards.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/kiss_framer.h"

namespace krvl2::live {

class Reception {
 public:
  // The largest frame kept, as for every reader of a stream; a longer one is
  // thrown away.
  static constexpr std::size_t kLargestFrame = KissFramer::kLargestFrame;

  struct Frame {
    bool record = false;   // write it to the recorded capture
    bool beacon = false;   // show it
    // The time-stamp record to write before the frame (empty for none): its
    // data, as it came or as this computer's stamp.
    std::vector<std::uint8_t> recordData;
    // Beacons only: the frame text (escapes removed) and its record's text,
    // as the capture reader reads them back.
    std::string frameText;
    std::string recordText;
  };

  // Takes the frame `framer` has just completed, which arrived at
  // `unixMillis`.
  Frame take(const KissFramer& framer, std::int64_t unixMillis);

  // The frame that take() gave could not be recorded (the disk is full): it
  // is not counted, as it was not kept.
  void notKept(const Frame& frame);

  // The link dropped: the frame being read is thrown away, and so is a
  // record waiting for its frame.
  void linkDropped(bool frameCut);

  std::int64_t framesReceived() const { return framesReceived_; }
  std::int64_t beacons() const { return beacons_; }
  std::int64_t thrownAway() const { return thrownAway_; }

 private:
  std::vector<std::uint8_t> heldRecordReceived_;
  std::vector<std::uint8_t> heldRecordData_;
  bool holding_ = false;
  std::int64_t framesReceived_ = 0;
  std::int64_t beacons_ = 0;
  std::int64_t thrownAway_ = 0;
};

}  // namespace krvl2::live
