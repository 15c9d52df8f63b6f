// The telemetry report (src/report) as a format of krvl2-dump.
//
// Every frame goes through the same two writers as the other outputs: its
// values are those of the CSV (exactFieldText), and the table below the charts
// is the table format's own text. Both go to temporary files while the
// captures are read; the page is written once the last capture is done, since
// its heading sums up all of them.
#include <cstring>

#include "beacon/reception_time.h"
#include "capture/failure.h"
#include "cli/beacon_readings.h"
#include "cli/formats.h"
#include "report/report_page.h"

#ifndef KRVL2_VERSION
#define KRVL2_VERSION "unknown"
#endif

namespace krvl2::cli {

namespace {

// Days since 1970-01-01 of a date of the Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // January and February count as months 13 and 14 of the year before, so a leap day falls at the
  // end of the counted year.
  year -= month <= 2 ? 1 : 0;
  // Floors into 400-year eras of 146097 days; the -399 makes negative years round down.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // Days counted from March 1: March gives (153*0+2)/5 = 0, April (153*1+2)/5 = 31.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the count for 1970-01-01: year 1969 gives era 4, yearOfEra 369, dayOfYear 306, so
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

// The moment of a text-form reception time written as "2019-01-01 09:59:44.123
// UTC" (a "T" in place of the blank will do); nothing for any other layout,
// whose beacon is then drawn at its on-board time.
std::optional<std::int64_t> textTimeMillis(std::string_view text) {
  // Reads `count` decimal digits starting at `at`; nothing when they run past the end or one is
  // not a digit.
  const auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = at; k < at + count; ++k) {
      if (text[k] < '0' || text[k] > '9') return std::nullopt;
      value = value * 10 + (text[k] - '0');
    }
    return value;
  };
  const auto is = [&](std::size_t at, char c) { return at < text.size() && text[at] == c; };
  const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2), millis = digits(20, 3);
  // Fixed offsets "YYYY-MM-DD hh:mm:ss.mmm" cover characters 0 to 22; whatever follows, such as "
  // UTC", is not looked at.
  if (!year || !month || !day || !hour || !minute || !second || !millis) return std::nullopt;
  if (!is(4, '-') || !is(7, '-') || !(is(10, ' ') || is(10, 'T')) || !is(13, ':') || !is(16, ':') || !is(19, '.')) {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // For "2019-01-01 09:59:44.123": 17897 days * 86400 + 35984 s = 1546336784, so 1546336784123 ms.
  const std::int64_t seconds =
      daysFromCivil(*year, *month, *day) * 86400 + std::int64_t{*hour} * 3600 + *minute * 60 + *second;
  return seconds * 1000 + *millis;
}

// Five fixed columns, then one per field layout in fieldLayouts() order; frame() fills each row in
// this same order, so the two must change together.
std::vector<std::string> dataColumns() {
  std::vector<std::string> columns = {"capture", "frame", "time_ms", "time_from", "rx_time_utc"};
  for (const FieldLayout& layout : fieldLayouts()) columns.emplace_back(layout.name);
  return columns;
}

// Each frame becomes one data row, one count in the summary and, through an inner table format
// writing to a spool, the table text; endRun() builds the page from the three.
class HtmlFormat : public FrameFormat {
 public:
  // Members are built in declaration order, so tableSpool_ exists before tableConsole_ takes its
  // descriptor, and tableConsole_ before table_ writes to it.
  HtmlFormat(Console& console, const LocaleSettings& locale)
      : console_(console),
        data_(dataColumns()),
        tableConsole_(tableSpool_.fd(), -1, false),
        table_(makeTableFormat(tableConsole_, locale)) {}

  void beginCapture(const CaptureInfo& capture) override {
    report::SourceLine source;
    source.name = capture.path;
    source.empty = capture.empty;
    // The source pushed last is the capture being read: count() and readFailed() use
    // sources.back(), and frame() numbers the capture as sources.size() - 1.
    summary_.sources.push_back(source);
    table_->beginCapture(capture);
  }

  std::optional<std::string> frame(std::int64_t number, std::string_view frame, std::string_view record) override {
    const BeaconReadings readings(frame);
    const ReceptionTime received = receptionTimeOf(record);
    std::optional<std::int64_t> receivedAt;
    if (received.form == ReceptionTime::Form::Milliseconds) receivedAt = received.unixMillis;
    if (received.form == ReceptionTime::Form::Text) receivedAt = textTimeMillis(received.text);
    // Drawn at the reception time when known, otherwise at the on-board time (seconds, scaled to
    // milliseconds); the time_from column says which.
    std::optional<std::int64_t> drawnAt = receivedAt;
    if (!drawnAt && readings.has(Field::ObcTime)) drawnAt = readings.raw(Field::ObcTime) * 1000;

    data_.beginRow();
    // Captures that failed to open also take a source line, so this index counts them too.
    data_.number(std::to_string(summary_.sources.size() - 1));
    data_.number(std::to_string(number));
    if (drawnAt) {
      data_.number(std::to_string(*drawnAt));
      data_.string(receivedAt ? "rx" : "obc");
    } else {
      data_.null();
      data_.null();
    }
    if (const auto text = receptionTimeText(record)) {
      data_.string(*text);
    } else {
      data_.null();
    }
    for (const FieldLayout& layout : fieldLayouts()) {
      const auto text = exactFieldText(readings, layout.field);
      if (!text) {
        data_.null();
      } else if (isNumericField(layout.field)) {
        data_.number(*text);
      } else {
        data_.string(*text);
      }
    }
    data_.endRow();

    count(readings, receivedAt, drawnAt.has_value());
    // The table format's result is this frame's result, so a partial decode is reported as the
    // table reports it.
    return table_->frame(number, frame, record);
  }

  void frameFailed(const std::string& message) override { table_->frameFailed(message); }

  // The failure goes to the capture being read, which beginCapture() pushed last.
  void readFailed(const std::string& message) override { summary_.sources.back().failure = message; }

  void endCapture(std::int64_t framesPrinted) override { table_->endCapture(framesPrinted); }

  void openFailed(const std::string& path, const std::string& message) override {
    report::SourceLine source;
    source.name = path;
    source.failure = message;
    summary_.sources.push_back(source);
  }

  void endRun() override {
    // Flushed first so the spool holds the whole table and any write error on it is known before
    // the page is written from it.
    tableConsole_.flush();
    if (tableConsole_.outputFailed()) {
      throw Failure(std::string("temporary file: ") + std::strerror(tableConsole_.outputError()));
    }
    report::writeReportPage(summary_, data_, tableSpool_, "krvl2-dump " KRVL2_VERSION,
                            [this](std::string_view piece) { console_.print(piece); });
  }

 private:
  void count(const BeaconReadings& readings, std::optional<std::int64_t> receivedAt, bool drawn) {
    ++summary_.beacons;
    ++summary_.sources.back().beacons;
    if (readings.mode() == BeaconMode::Nominal) ++summary_.nominal;
    if (readings.mode() == BeaconMode::Other) ++summary_.otherMode;
    if (!readings.complete()) ++summary_.tooShort;
    if (!drawn) ++summary_.withoutTime;
    // Drawn but without reception time means on-board time only; first and last reception keep the
    // earliest and latest reception seen.
    if (drawn && !receivedAt) ++summary_.onBoardTimeOnly;
    if (receivedAt) {
      if (!summary_.firstReception || *receivedAt < *summary_.firstReception) summary_.firstReception = receivedAt;
      if (!summary_.lastReception || *receivedAt > *summary_.lastReception) summary_.lastReception = receivedAt;
    }
  }

  Console& console_;
  report::ReportSummary summary_;
  report::ReportData data_;
  report::Spool tableSpool_;
  Console tableConsole_;
  std::unique_ptr<FrameFormat> table_;
};

}  // namespace

std::unique_ptr<FrameFormat> makeHtmlFormat(Console& console, const LocaleSettings& locale) {
  return std::make_unique<HtmlFormat>(console, locale);
}

}  // namespace krvl2::cli
