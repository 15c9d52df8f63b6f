#include "live/reception.h"

namespace krvl2::live {

std::vector<std::uint8_t> ownTimeStamp(std::int64_t unixMillis) {
  std::vector<std::uint8_t> stamp = {0x00, 0x00};
  for (int shift = 40; shift >= 0; shift -= 8) stamp.push_back(static_cast<std::uint8_t>(unixMillis >> shift));
  return stamp;
}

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
    frame.recordData = ownTimeStamp(unixMillis);
    frame.recordText = frameTextOf(frame.recordData);
  }
  frame.frameText = frameTextOf(kissUnescaped(framer.data()));
  return frame;
}

void Reception::linkDropped(bool frameCut) {
  if (frameCut) ++thrownAway_;
  holding_ = false;
}

}  // namespace krvl2::live
