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
#include <cstring>
#include <vector>

#include "beacon/renderings.h"
#include "beacon/reception_time.h"
#include "capture/windows1252.h"
#include "cli/beacon_readings.h"
#include "cli/formats.h"
#include "cli/row_buffer.h"
#include "cli/visible_text.h"

namespace krvl2::cli {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Characters on the screen of a UTF-8 text.
std::size_t displayWidth(std::string_view utf8) {
  std::size_t width = 0;
  for (const char c : utf8) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return width;
}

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

struct Column {
  std::string top;     // name
  std::string bottom;  // unit
  std::size_t width;
  bool alignRight;
  std::size_t gap;     // blanks before the column
};

// Builds one line of cells. A cell ends at its column's right edge when the
// cells before it leave room; a longer one pushes on, one blank after the
// cell before it, and the columns after it take up the slack.
class RowBuilder {
 public:
  RowBuilder(const std::vector<Column>& columns, RowBuffer& line) : columns_(columns), line_(line) { line_.clear(); }

  void cell(std::string_view cellText) {
    // A text-form reception time is the capture's own bytes. A plain text,
    // as nearly every cell is, is as wide as it is long.
    const bool plain = isPlainText(cellText);
    std::string escaped;
    const std::string_view text = plain ? cellText : (escaped = visibleText(cellText));
    const Column& column = columns_[index_];
    const std::size_t start = edge_ + (index_ == 0 ? 0 : column.gap);
    edge_ = start + column.width;
    const std::size_t width = plain ? text.size() : displayWidth(text);
    std::size_t at = std::max(start, lineWidth_ + (lineWidth_ == 0 ? 0 : 1));
    if (column.alignRight && at + width < edge_) at = edge_ - width;
    if (width > 0) {
      const std::size_t blanks = at - lineWidth_;
      char* const out = line_.space(blanks + text.size());
      static constexpr char kBlanks[] = "                                ";
      if (blanks < sizeof kBlanks) {
        copyBytes(out, kBlanks, blanks);
      } else {
        std::memset(out, ' ', blanks);
      }
      copyBytes(out + blanks, text.data(), text.size());
      line_.setEnd(out + blanks + text.size());
      lineWidth_ = at + width;
    }
    ++index_;
  }

  std::string_view finish() {
    line_.append('\n');
    return line_.text();
  }

 private:
  const std::vector<Column>& columns_;
  RowBuffer& line_;
  std::size_t index_ = 0;
  std::size_t edge_ = 0;
  std::size_t lineWidth_ = 0;
};

// The readings after the mode and sequence number: the field, its decimals.
struct ReadingColumn {
  Field field;
  int decimals;
};
constexpr ReadingColumn kReadings[] = {
    {Field::BatteryVoltage, 3}, {Field::TotalCurrent, 0},   {Field::ForwardPower, 1}, {Field::TxCurrent, 3},
    {Field::RxCurrent, 3},      {Field::ReflectedPower, 1}, {Field::BusVoltage, 3},   {Field::PaTemperature, 3},
    {Field::Doppler, 2},        {Field::Rssi, 0},
};
constexpr Field kWords[] = {Field::AntennaA, Field::AntennaB, Field::ObcFlags};

// The width of the # column: the digits of the most satellite frames that a
// capture of this size can hold (each takes at least 15 bytes: its FENDs, its
// command byte and 12 bytes of addresses), at least 3. A stream's size is not
// known beforehand (0): its column starts at 3 and widens as the numbers do.
std::size_t numberWidth(std::uint64_t captureSize) {
  return std::max<std::size_t>(3, std::to_string(captureSize / 15).size());
}

class TableFormat : public FrameFormat {
 public:
  TableFormat(Console& console, const LocaleSettings& locale)
      : console_(console),
        locale_(locale),
        timeOnly_(timeOnly(locale)),
        decimalSeparator_(windows1252ToUtf8(locale.decimalSeparator)) {
    // The widest time of day of these settings: every hour, late in it.
    // At least 9, so that the headings "received" and "on board" stay apart.
    std::size_t timeWidth = 9;
    for (int hour = 0; hour < 24; ++hour) {
      timeWidth = std::max(timeWidth, displayWidth(timeText(hour * 3600 + 59 * 60 + 59, timeOnly_)));
    }
    // Narrow enough for the usual readings of the satellite; "nominal" spills
    // over the sequence number, which such a beacon does not have.
    columns_ = {
        {"#", "", 3, true, 0},
        {"received", "(UTC)", timeWidth, false, 2},
        {"on board", "(UTC)", timeWidth, false, 1},
        {"mode", "", 4, false, 1},
        {"seq", "", 5, true, 1},
        {"batt", "V", 5, true, 2},
        {"total", "mA", 5, true, 1},
        {"fwd", "mW", 5, true, 1},
        {"TX", "mA", 6, true, 1},
        {"RX", "mA", 6, true, 1},
        {"refl", "mW", 4, true, 1},
        {"bus", "V", 5, true, 1},
        {"PA", "\u00B0C", 6, true, 1},
        {"Doppler", "", 7, true, 1},
        {"RSSI", "dBm", 4, true, 1},
        {"ant", "A", 4, true, 1},
        {"ant", "B", 4, true, 1},
        {"OBC", "flags", 5, true, 1},
    };
  }

  void beginCapture(const CaptureInfo& capture) override {
    if (!firstCapture_) console_.print("\n");
    firstCapture_ = false;
    console_.print(visibleText(capture.path) + "\n");
    columns_.front().width = numberWidth(capture.size);
    empty_ = capture.empty;
    lastReceivedDate_.clear();
    lastOnBoardDate_.clear();
    headerPrinted_ = false;
  }

  std::optional<std::string> frame(std::int64_t number, std::string_view frame, std::string_view record) override {
    char digits[24];
    const std::string_view numberText(digits, writeDigits(digits, static_cast<std::uint64_t>(number)));
    if (numberText.size() > columns_.front().width) {
      // Only a stream's numbers outgrow their column: it widens, and the
      // header is printed again above the rows that line up with it.
      columns_.front().width = numberText.size();
      headerPrinted_ = false;
    }
    if (!headerPrinted_) printHeader();
    const BeaconReadings readings(frame);
    const ReceptionTime received = receptionTimeOf(record);

    // The date line, whenever a date changes.
    const std::string* receivedDate = nullptr;
    std::string receivedTime;
    if (received.form == ReceptionTime::Form::Milliseconds) {
      // Cut to the second, as the window does.
      const std::int64_t seconds = received.unixMillis / 1000;
      receivedDate = &dateOf(receivedDates_, seconds);
      receivedTime = timeOf(seconds);
    } else if (received.form == ReceptionTime::Form::Text) {
      receivedTime = windows1252ToUtf8(received.text);
    }
    const std::string* onBoardDate = nullptr;
    std::string_view onBoardTime;
    if (readings.has(Field::ObcTime)) {
      onBoardDate = &dateOf(onBoardDates_, readings.raw(Field::ObcTime));
      onBoardTime = timeOf(readings.raw(Field::ObcTime));
    }
    const bool receivedDateChanged = receivedDate && !receivedDate->empty() && *receivedDate != lastReceivedDate_;
    const bool onBoardDateChanged = onBoardDate && !onBoardDate->empty() && *onBoardDate != lastOnBoardDate_;
    if (receivedDateChanged || onBoardDateChanged) {
      printDateLine(receivedDate ? *receivedDate : std::string(), onBoardDate ? *onBoardDate : std::string());
    }
    if (receivedDate && !receivedDate->empty()) lastReceivedDate_ = *receivedDate;
    if (onBoardDate && !onBoardDate->empty()) lastOnBoardDate_ = *onBoardDate;

    RowBuilder row(columns_, line_);
    row.cell(numberText);
    row.cell(receivedTime);
    row.cell(onBoardTime);
    row.cell(modeName(readings));
    const auto sequence = static_cast<std::uint64_t>(readings.has(Field::Sequence) ? readings.raw(Field::Sequence) : 0);
    char sequenceDigits[24];
    row.cell(readings.has(Field::Sequence) ? std::string_view(sequenceDigits, writeDigits(sequenceDigits, sequence))
                                           : std::string_view());
    for (const ReadingColumn& reading : kReadings) row.cell(readingText(readings, reading));
    for (const Field word : kWords) {
      char wordDigits[4];
      row.cell(readings.has(word) ? std::string_view(wordDigits, readings.writeWord(wordDigits, word))
                                  : std::string_view());
    }
    console_.print(row.finish());

    if (!readings.complete()) return incompleteReason(readings);
    return std::nullopt;
  }

  void endCapture(std::int64_t framesPrinted) override {
    if (framesPrinted == 0) console_.print(empty_ ? "  (empty file)\n" : "  (no frame of KRVL2)\n");
  }

 private:
  void printHeader() {
    RowBuffer topLine;
    RowBuffer bottomLine;
    RowBuilder top(columns_, topLine);
    RowBuilder bottom(columns_, bottomLine);
    for (const Column& column : columns_) {
      top.cell(column.top);
      bottom.cell(column.bottom);
    }
    console_.print(top.finish());
    console_.print(bottom.finish());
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
    console_.print(visibleText(line) + "\n");
  }

  const std::string& dateOf(LastText& dates, std::int64_t unixSeconds) {
    return dates.of(unixSeconds - unixSeconds % kSecondsPerDay, [&] { return dateText(unixSeconds, locale_); });
  }

  // Valid until the time of another second is asked for.
  const std::string& timeOf(std::int64_t unixSeconds) {
    return times_.of(unixSeconds, [&] { return timeText(unixSeconds, timeOnly_); });
  }

  // The reading rounded as the window rounds it, with the user's separator;
  // valid until the next reading.
  std::string_view readingText(const BeaconReadings& readings, const ReadingColumn& reading) {
    if (!readings.has(reading.field)) return {};
    // What the window shows for a signal strength outside the receiver's range.
    if (reading.field == Field::Rssi && !readings.rssiInRange()) return "bad";
    reading_.clear();
    char* const text = reading_.space(ExactDecimal::kTextRoom + 8 + decimalSeparator_.size());
    char* const end = readings.exact(reading.field).writeFixedText(text, 0, reading.decimals);
    reading_.setEnd(end);
    const std::string_view fixed(text, static_cast<std::size_t>(end - text));
    const auto point = fixed.find('.');
    if (point == std::string_view::npos || decimalSeparator_ == ".") return fixed;
    // The user's separator in place of the full stop.
    char* const after = text + point + 1;
    const auto rest = static_cast<std::size_t>(end - after);
    std::memmove(text + point + decimalSeparator_.size(), after, rest);
    std::memcpy(text + point, decimalSeparator_.data(), decimalSeparator_.size());
    const std::size_t size = point + decimalSeparator_.size() + rest;
    reading_.setEnd(text + size);
    return {text, size};
  }

  Console& console_;
  LocaleSettings locale_;
  LocaleSettings timeOnly_;
  std::string decimalSeparator_;
  LastText receivedDates_;
  LastText onBoardDates_;
  LastText times_;
  RowBuffer line_;
  RowBuffer reading_;
  std::vector<Column> columns_;
  bool firstCapture_ = true;
  bool empty_ = false;
  bool headerPrinted_ = false;
  std::string lastReceivedDate_;
  std::string lastOnBoardDate_;
};

}  // namespace

std::unique_ptr<FrameFormat> makeTableFormat(Console& console, const LocaleSettings& locale) {
  return std::make_unique<TableFormat>(console, locale);
}

}  // namespace krvl2::cli
