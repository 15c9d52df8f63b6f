// SPDX-License-Identifier: GPL-3.0-or-later
// A table for people: one row a frame, columns aligned, units in the header.
//
// A whole date and time in two columns would not leave room for the readings
// in a terminal, so the rows give the times of day and a line above them
// gives the date whenever it changes. Readings are rounded as the window
// rounds them (the currents to their three exact decimals, so that they line
// up), and dates, times and the decimal separator follow the user's regional
// settings. Column widths are fixed from the start, since the table is
// printed as the frames are read; an unusually long value pushes the rest of
// its row to the right, and the next columns take up the slack again.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <optional>
#include <vector>

#include "beacon/renderings.h"
#include "beacon/reception_time.h"
#include "capture/windows1252.h"
#include "formats/frame_format.h"
#include "formats/row_buffer.h"
#include "formats/table_layout.h"
#include "formats/visible_text.h"
#include "telemetry/beacon_readings.h"
#include "text/utf8.h"

namespace krvl2::formats {

namespace {

using namespace telemetry;

constexpr std::int64_t kSecondsPerDay = 86400;

std::string dateText(std::int64_t unixSeconds, const LocaleSettings& locale) {
  // At midnight the rendering is the date alone.
  const std::int64_t day = unixSeconds - unixSeconds % kSecondsPerDay;
  return windows1252ToUtf8(UnixTimeText(day, locale));
}

// The settings that render a moment as its time of day alone: the time
// pattern in the date's place, and no time after it.
LocaleSettings timeOnly(const LocaleSettings& locale) {
  LocaleSettings settings = locale;
  settings.shortDateFormat = locale.longTimeFormat;
  settings.longTimeFormat.clear();
  return settings;
}

// With settings from timeOnly(): the rendering is the time, plus the blank
// that would have led to the time except at midnight.
std::string timeText(std::int64_t unixSeconds, const LocaleSettings& timeOnlySettings) {
  std::string text = UnixTimeText(unixSeconds, timeOnlySettings);
  if (unixSeconds % kSecondsPerDay != 0 && !text.empty()) text.pop_back();
  return windows1252ToUtf8(text);
}

// The text of the moment met last, made again only for another one: the
// times of a capture fall on few days, and a frame's reception time and
// on-board time are mostly the same second.
class LastText {
 public:
  template <typename Make>
  const std::string& of(std::int64_t key, Make make) {
    if (!known_ || key != key_) {
      text_ = make();
      key_ = key;
      known_ = true;
    }
    return text_;
  }

 private:
  bool known_ = false;
  std::int64_t key_ = 0;
  std::string text_;
};

// The readings after the mode and sequence number: the field, its decimals,
// and its column's heading, width and the blanks before it.
struct ReadingColumn {
  Field field;
  int decimals;
  const char* heading;
  std::size_t width;
  std::size_t gap;
};
constexpr ReadingColumn kReadings[] = {
    {Field::BatteryVoltage, 3, "batt", 5, 2}, {Field::TotalCurrent, 0, "total", 5, 1},
    {Field::ForwardPower, 1, "fwd", 5, 1},    {Field::TxCurrent, 3, "TX", 6, 1},
    {Field::RxCurrent, 3, "RX", 6, 1},        {Field::ReflectedPower, 1, "refl", 4, 1},
    {Field::BusVoltage, 3, "bus", 5, 1},      {Field::PaTemperature, 3, "PA", 6, 1},
    {Field::Doppler, 2, "Doppler", 7, 1},     {Field::Rssi, 0, "RSSI", 4, 1},
};
constexpr Field kWords[] = {Field::AntennaA, Field::AntennaB, Field::ObcFlags};
// The number, the two times, the mode, the sequence number, the readings and
// the status words.
constexpr std::size_t kColumns = 5 + std::size(kReadings) + std::size(kWords);

// The width of the # column: the digits of the most satellite frames that a
// capture of this size can hold (each takes at least 15 bytes: its FENDs, its
// command byte and 12 bytes of addresses), at least 3. A stream's size is not
// known beforehand (0): its column starts at 3 and widens as the numbers do.
std::size_t numberWidth(std::uint64_t captureSize) {
  return std::max<std::size_t>(3, std::to_string(captureSize / 15).size());
}

class TableFormat : public FrameFormat {
 public:
  TableFormat(TextOutput& output, const LocaleSettings& locale)
      : output_(output),
        locale_(locale),
        timeOnly_(timeOnly(locale)),
        decimalSeparator_(windows1252ToUtf8(locale.decimalSeparator)),
        fullStop_(decimalSeparator_ == ".") {
    // The widest time of day of these settings: every hour, late in it.
    // At least 9, so that the headings "received" and "on board" stay apart.
    std::size_t timeWidth = 9;
    for (int hour = 0; hour < 24; ++hour) {
      timeWidth = std::max(timeWidth, codePointCount(timeText(hour * 3600 + 59 * 60 + 59, timeOnly_)));
    }
    // Narrow enough for the usual readings of the satellite; "nominal" spills
    // over the sequence number, which such a beacon does not have. The
    // readings' units are the row's own.
    std::vector<TableColumn> columns = {
        {"#", "", 3, true, 0},
        {"received", "(UTC)", timeWidth, false, 2},
        {"on board", "(UTC)", timeWidth, false, 1},
        {"mode", "", 4, false, 1},
        {"seq", "", 5, true, 1},
    };
    for (const ReadingColumn& reading : kReadings) {
      columns.push_back({reading.heading, layoutOf(reading.field).unit, reading.width, true, reading.gap});
    }
    columns.insert(columns.end(), {
                                      {"ant", "A", 4, true, 1},
                                      {"ant", "B", 4, true, 1},
                                      {"OBC", "flags", 5, true, 1},
                                  });
    layout_ = TableLayout(std::move(columns));
  }

  void beginCapture(const CaptureInfo& capture) override {
    if (!firstCapture_) output_.print("\n");
    firstCapture_ = false;
    output_.print(visibleText(capture.path) + "\n");
    layout_.setWidth(0, numberWidth(capture.size));
    empty_ = capture.empty;
    lastReceivedDate_.clear();
    lastOnBoardDate_.clear();
    headerPrinted_ = false;
  }

  std::optional<std::string> frame(std::int64_t number, std::string_view frame, std::string_view record) override {
    char digits[24];
    const std::string_view numberText(digits, writeDigits(digits, static_cast<std::uint64_t>(number)));
    if (numberText.size() > layout_.columns().front().width) {
      // Only a stream's numbers outgrow their column: it widens, and the
      // header is printed again above the rows that line up with it.
      layout_.setWidth(0, numberText.size());
      headerPrinted_ = false;
    }
    if (!headerPrinted_) printHeader();
    const BeaconReadings readings(frame);
    const ReceptionTime received = receptionTimeOf(record);

    // The date line, whenever a date changes.
    const std::string* receivedDate = nullptr;
    std::string_view receivedTime;
    std::optional<std::int64_t> receivedSecond;
    if (received.form == ReceptionTime::Form::Milliseconds) {
      // Cut to the second, as the window does.
      receivedSecond = received.unixMillis / 1000;
      receivedDate = &dateOf(receivedDates_, *receivedSecond);
      receivedTime = timeOf(receivedTimes_, *receivedSecond);
    } else if (received.form == ReceptionTime::Form::Text) {
      receivedText_ = windows1252ToUtf8(received.text);
      receivedTime = receivedText_;
    }
    const std::string* onBoardDate = nullptr;
    std::string_view onBoardTime;
    if (readings.has(Field::ObcTime)) {
      const std::int64_t seconds = readings.raw(Field::ObcTime);
      onBoardDate = &dateOf(onBoardDates_, seconds);
      // Mostly the second of the reception.
      onBoardTime = seconds == receivedSecond ? receivedTime : std::string_view(timeOf(onBoardTimes_, seconds));
    }
    const bool receivedDateChanged = receivedDate && !receivedDate->empty() && *receivedDate != lastReceivedDate_;
    const bool onBoardDateChanged = onBoardDate && !onBoardDate->empty() && *onBoardDate != lastOnBoardDate_;
    if (receivedDateChanged || onBoardDateChanged) {
      printDateLine(receivedDate ? *receivedDate : std::string(), onBoardDate ? *onBoardDate : std::string());
    }
    if (receivedDate && !receivedDate->empty()) lastReceivedDate_ = *receivedDate;
    if (onBoardDate && !onBoardDate->empty()) lastOnBoardDate_ = *onBoardDate;

    std::array<std::string_view, kColumns> cells;
    std::size_t cell = 0;
    cells[cell++] = numberText;
    cells[cell++] = receivedTime;
    cells[cell++] = onBoardTime;
    const std::string mode = modeName(readings);
    cells[cell++] = mode;
    const auto sequence = static_cast<std::uint64_t>(readings.has(Field::Sequence) ? readings.raw(Field::Sequence) : 0);
    char sequenceDigits[24];
    cells[cell++] = readings.has(Field::Sequence)
                        ? std::string_view(sequenceDigits, writeDigits(sequenceDigits, sequence))
                        : std::string_view();
    // Room for every reading at once, since the row is laid out once they
    // are all written.
    readingTexts_.clear();
    char* out = readingTexts_.space(std::size(kReadings) * (ExactDecimal::kTextRoom + 8 + decimalSeparator_.size()));
    for (const ReadingColumn& reading : kReadings) {
      char* const end = writeReading(out, readings, reading);
      cells[cell++] = {out, static_cast<std::size_t>(end - out)};
      out = end;
    }
    char words[std::size(kWords)][4];
    for (std::size_t k = 0; k < std::size(kWords); ++k) {
      cells[cell++] = readings.has(kWords[k]) ? std::string_view(words[k], readings.writeWord(words[k], kWords[k]))
                                              : std::string_view();
    }
    output_.print(layout_.row(cells, line_));

    if (!readings.complete()) return incompleteReason(readings);
    return std::nullopt;
  }

  void endCapture(std::int64_t framesPrinted) override {
    if (framesPrinted == 0) output_.print(empty_ ? "  (empty file)\n" : "  (no frame of KRVL2)\n");
  }

 private:
  void printHeader() {
    std::vector<std::string_view> top;
    std::vector<std::string_view> bottom;
    for (const TableColumn& column : layout_.columns()) {
      top.push_back(column.top);
      bottom.push_back(column.bottom);
    }
    RowBuffer line;
    output_.print(layout_.row(top, line));
    output_.print(layout_.row(bottom, line));
    headerPrinted_ = true;
  }

  void printDateLine(const std::string& received, const std::string& onBoard) {
    std::string line = "-- ";
    if (received == onBoard) {
      line += received;
    } else if (onBoard.empty()) {
      line += "received " + received;
    } else if (received.empty()) {
      line += "on board " + onBoard;
    } else {
      line += "received " + received + ", on board " + onBoard;
    }
    output_.print(visibleText(line) + "\n");
  }

  const std::string& dateOf(LastText& dates, std::int64_t unixSeconds) {
    return dates.of(unixSeconds - unixSeconds % kSecondsPerDay, [&] { return dateText(unixSeconds, locale_); });
  }

  // Valid until the time of another second is asked of `times`.
  const std::string& timeOf(LastText& times, std::int64_t unixSeconds) {
    return times.of(unixSeconds, [&] { return timeText(unixSeconds, timeOnly_); });
  }

  // The reading rounded as the window rounds it, with the user's separator,
  // written at `out`, which has room for ExactDecimal::kTextRoom + 8 and the
  // separator; gives its end.
  char* writeReading(char* out, const BeaconReadings& readings, const ReadingColumn& reading) const {
    if (!readings.has(reading.field)) return out;
    // What the window shows for a signal strength outside the receiver's range.
    if (reading.field == Field::Rssi && !readings.rssiInRange()) {
      std::memcpy(out, "bad", 3);
      return out + 3;
    }
    char* const end = readings.exact(reading.field).writeFixedText(out, 0, reading.decimals);
    if (fullStop_) return end;
    const std::string_view fixed(out, static_cast<std::size_t>(end - out));
    const auto point = fixed.find('.');
    if (point == std::string_view::npos) return end;
    // The user's separator in place of the full stop.
    char* const after = out + point + 1;
    const auto rest = static_cast<std::size_t>(end - after);
    std::memmove(out + point + decimalSeparator_.size(), after, rest);
    std::memcpy(out + point, decimalSeparator_.data(), decimalSeparator_.size());
    return out + point + decimalSeparator_.size() + rest;
  }

  TextOutput& output_;
  LocaleSettings locale_;
  LocaleSettings timeOnly_;
  std::string decimalSeparator_;
  bool fullStop_;
  LastText receivedDates_;
  LastText onBoardDates_;
  // Apart, since a frame's two times are laid out together; the on-board
  // time's only for another second than the reception's.
  LastText receivedTimes_;
  LastText onBoardTimes_;
  std::string receivedText_;
  RowBuffer line_;
  RowBuffer readingTexts_;
  TableLayout layout_{{}};
  bool firstCapture_ = true;
  bool empty_ = false;
  bool headerPrinted_ = false;
  std::string lastReceivedDate_;
  std::string lastOnBoardDate_;
};

}  // namespace

std::unique_ptr<FrameFormat> makeTableFormat(TextOutput& output, const LocaleSettings& locale) {
  return std::make_unique<TableFormat>(output, locale);
}

}  // namespace krvl2::formats
