// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/calcula.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <string>
#include <string_view>

#include "beacon/beacon_fields.h"
#include "beacon/reception_time.h"
#include "beacon/renderings.h"
#include "capture/copy_bytes.h"
#include "capture/frame_text.h"

namespace krvl2 {

namespace {

// The beacon lines that a safe-mode beacon shows and a nominal-mode one hides.
constexpr int kBeaconLines[] = {3, 7, 9, 8, 10, 11, 12, 13, 15, 14, 16, 17, 18, 19, 21};

// The 16-bit field from `firstByte`; a frame that holds only its first byte
// gives that byte's value, one that holds neither throws the conversion error.
std::int32_t field16(std::string_view frame, int firstByte) { return HexFieldToInt16(frame, firstByte); }

void showMode(std::string_view frame, DisplayLines& lines) {
  const std::string_view mode = pairOf(frame, beacon::kModeByte);
  bool visible = false;
  if (mode == beacon::kSafeModePair) {
    lines.setText(6, " Safe mode beacon  ");
    visible = true;
  } else if (mode == beacon::kNominalModePair) {
    lines.setText(6, " Nominal mode beacon   (not yet implemented) ");
  } else {
    return;  // an unknown mode leaves the lines as they are shown
  }
  for (const int label : kBeaconLines) lines.setVisible(label, visible);
}

// Makes each line in one buffer, kept from line to line and from call to
// call (a tool decodes millions of frames), and hands it over.
class LineMaker {
 public:
  explicit LineMaker(DisplayLines& lines) : lines_(lines) {}
  void set(int label, std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (const std::string_view part : parts) size += part.size();
    // The parts are short: put together in place rather than by the
    // library's appending, whose calls cost more than the copying.
    line_.resize(size);
    char* out = line_.data();
    for (const std::string_view part : parts) {
      copyBytes(out, part.data(), part.size());
      out += part.size();
    }
    lines_.setText(label, line_);
  }

 private:
  DisplayLines& lines_;
  std::string& line_ = keptLine();

  static std::string& keptLine() {
    thread_local std::string line;
    return line;
  }
};

// A number in decimal, in a buffer that lasts while its line is made.
class Digits {
 public:
  explicit Digits(std::int64_t value) : end_(std::to_chars(text_, text_ + sizeof text_, value).ptr) {}
  // Never longer than the buffer, which the compiler cannot tell from
  // to_chars alone when it checks the copies of the line's parts.
  operator std::string_view() const {
    return {text_, std::min(static_cast<std::size_t>(end_ - text_), sizeof text_)};
  }

 private:
  char text_[24];
  char* end_;
};

// The general rendering of a reading, likewise.
class GeneralReading {
 public:
  GeneralReading(const ExactDecimal& x, const LocaleSettings& locale) {
    if (ExactDecimal::kTextRoom + locale.decimalSeparator.size() <= sizeof text_) {
      size_ = static_cast<std::size_t>(x.writeGeneralText(text_, locale.decimalSeparator) - text_);
    } else {
      long_ = GeneralText(x, locale);
    }
  }
  operator std::string_view() const { return long_.empty() ? std::string_view(text_, size_) : long_; }

 private:
  char text_[64];
  std::size_t size_ = 0;
  std::string long_;
};

// The fixed rendering of a reading, in a buffer that lasts while its line is
// made.
class FixedReading {
 public:
  FixedReading(const ExactDecimal& x, int width, int decimals)
      : size_(static_cast<std::size_t>(x.writeFixedText(text_, width, decimals) - text_)) {}
  operator std::string_view() const { return {text_, size_}; }

 private:
  char text_[ExactDecimal::kTextRoom + 8];
  std::size_t size_;
};

FixedReading fixed(const ExactDecimal& x, int width, int decimals) { return {x, width, decimals}; }

}  // namespace

void calcula(const DecoderState& state, const LocaleSettings& locale, DisplayLines& lines) {
  using namespace beacon;
  const std::int64_t index = static_cast<std::int64_t>(state.SelectedFrame) - 1;
  const std::string_view record = state.TimestampRecords.at(index);
  const std::string_view frame = state.SatelliteFrames.at(index);
  LineMaker line(lines);

  const ReceptionTime received = receptionTimeOf(record);
  // A frame's reception time and its on-board time are mostly the same
  // second, rendered once then.
  std::int64_t receivedSecond = 0;
  thread_local std::string receivedText;
  receivedText.clear();
  switch (received.form) {
    case ReceptionTime::Form::Milliseconds:
      // The milliseconds are cut, not rounded: a frame received at .999 still
      // belongs to its second.
      receivedSecond = received.unixMillis / 1000;
      appendUnixTimeText(receivedText, receivedSecond, locale);
      line.set(20, {" RX date: ", receivedText, " UTC"});
      break;
    case ReceptionTime::Form::Text:
      line.set(20, {" RX date: ", received.text});
      break;
    case ReceptionTime::Form::None:
      // Empty rather than the previous frame's time, which would belong to
      // another frame.
      line.set(20, {});
      break;
  }
  const std::int64_t onBoardSecond = HexFieldToInt64(frame, kObcTimeByte, kObcTimeByte + 3);
  const bool sameSecond = received.form == ReceptionTime::Form::Milliseconds && onBoardSecond == receivedSecond;
  thread_local std::string onBoardText;
  onBoardText.clear();
  if (!sameSecond) appendUnixTimeText(onBoardText, onBoardSecond, locale);
  line.set(3, {" TimeStamp : ", sameSecond ? receivedText : onBoardText});
  showMode(frame, lines);
  line.set(7, {" Sequence number: ", Digits(field16(frame, kSequenceByte))});
  line.set(9, {" EPS battery voltage: ", fixed(batteryVoltage(field16(frame, kBatteryVoltageByte)), 6, 3), " V"});
  line.set(8, {" EPS total system current: ", Digits(field16(frame, kTotalCurrentByte)), " mA"});
  line.set(10, {" TX forward power: ", fixed(transmitPower(field16(frame, kForwardPowerByte)), 6, 1), " mW"});
  line.set(11, {" TRXUV TX current: ", GeneralReading(transceiverCurrent(field16(frame, kTxCurrentByte)), locale), " mA"});
  line.set(12, {" TRXUV RX current: ", GeneralReading(transceiverCurrent(field16(frame, kRxCurrentByte)), locale), " mA"});
  line.set(13,
           {" TRXUV TX reflected power: ", fixed(transmitPower(field16(frame, kReflectedPowerByte)), 6, 1), " mW"});
  line.set(14, {" TRXUV bus voltage: ", fixed(busVoltage(field16(frame, kBusVoltageByte)), 6, 3), " V"});
  // The degree sign is code B0 in the lines' 8-bit character set.
  line.set(15, {" TRXUV power amp tenperature: ", fixed(paTemperature(field16(frame, kPaTemperatureByte)), 6, 3),
                " \xB0" "C"});
  line.set(16, {" TRXUV Doppler: ", fixed(dopplerReading(field16(frame, kDopplerByte)), 6, 2), "  "});
  const auto rssi = rssiDbm(field16(frame, kRssiByte));
  if (rssi) {
    line.set(17, {" TRXUV RX RSSI: ", fixed(*rssi, 3, 0), " dBm"});
  } else {
    line.set(17, {" TRXUV RX RSSI:  Bad data !"});
  }
  // The status words: the pairs of their two bytes as they stand, or as much
  // of them as the frame holds (statusWord).
  line.set(18, {" Side A antenna status: ", pairOf(frame, kAntennaAByte), pairOf(frame, kAntennaAByte + 1), " HEX"});
  line.set(19, {" Side B antenna status: ", pairOf(frame, kAntennaBByte), pairOf(frame, kAntennaBByte + 1), " HEX"});
  line.set(21, {" OBC HK status flags: ", pairOf(frame, kObcFlagsByte), pairOf(frame, kObcFlagsByte + 1), " HEX"});
}

void selectFrame(DecoderState& state, std::int32_t position, const LocaleSettings& locale, DisplayLines& lines) {
  state.SelectedFrame = position;
  lines.setText(1, std::to_string(state.SelectedFrame));
  calcula(state, locale, lines);
}

}  // namespace krvl2
