// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/reception.h"

#include "capture/frame_text.h"
#include "telemetry/reception_times.h"

namespace krvl2::live {

Reception::Frame Reception::take(const KissFramer& framer, std::int64_t unixMillis) {
  Frame frame;
  if (framer.isRecord() && !framer.tooLong() && !framer.isSatelliteFrame()) {
    // A later record replaces one that found no frame; one without data
    // carries no time.
    heldRecordReceived_.assign(framer.received().begin(), framer.received().end());
    heldRecordData_.assign(framer.data().begin(), framer.data().end());
    holding_ = !heldRecordReceived_.empty();
    return frame;
  }
  const bool held = holding_;
  holding_ = false;
  if (framer.tooLong() || framer.isRecord()) {
    // Too long to be a frame of a modem, or a beacon sent as a record, which
    // a capture could not hold without shifting every later reception time.
    ++thrownAway_;
    return frame;
  }
  ++framesReceived_;
  frame.record = true;
  if (!framer.isSatelliteFrame()) return frame;

  ++beacons_;
  frame.beacon = true;
  if (held) {
    frame.recordData = heldRecordReceived_;
    frame.recordText = frameTextOf(heldRecordData_);
  } else {
    // This computer's stamp, raw, in the logger's 8-byte form.
    const auto stamp = telemetry::millisecondRecordData(unixMillis);
    frame.recordData.assign(stamp.begin(), stamp.end());
    frame.recordText = frameTextOf(frame.recordData);
  }
  frame.frameText = frameTextOf(kissUnescaped(framer.data()));
  return frame;
}

void Reception::notKept(const Frame& frame) {
  if (!frame.record) return;
  --framesReceived_;
  if (frame.beacon) --beacons_;
}

void Reception::linkDropped(bool frameCut) {
  if (frameCut) ++thrownAway_;
  holding_ = false;
}

}  // namespace krvl2::live
