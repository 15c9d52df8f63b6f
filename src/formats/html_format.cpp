// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry report (src/report) as a format.
//
// Every frame goes through the same two writers as the other outputs: its
// values are those of the CSV (exactFieldText), and the table below the charts
// is the table format's own text. Both go to temporary files while the
// captures are read; the page is written once the last capture is done, since
// its heading sums up all of them.
#include <algorithm>

#include "beacon/reception_time.h"
#include "capture/failure.h"
#include "formats/frame_format.h"
#include "report/report_page.h"
#include "sources/utc_time.h"
#include "telemetry/beacon_readings.h"
#include "telemetry/reception_times.h"

namespace krvl2::formats {

namespace {

using namespace telemetry;

// The moment of a text-form reception time written as "2019-01-01
// 09:59:44.123 UTC" (a "T" in place of the blank will do); nothing for any
// other layout, or a day the calendar does not have, whose beacon is then
// drawn at its on-board time.
std::optional<std::int64_t> textTimeMillis(std::string_view text) {
  constexpr std::size_t kMilliseconds = 23;  // "2019-01-01 09:59:44.123"
  if (text.size() < kMilliseconds || text[19] != '.') return std::nullopt;
  const std::string_view time = text.substr(0, kMilliseconds);
  if (!std::all_of(time.begin() + 20, time.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  return sources::parseUtcTime(time, false);
}

std::vector<std::string> dataColumns() {
  std::vector<std::string> columns = {kCaptureColumn, kFrameColumn, "time_ms", "time_from", kReceptionTimeColumn};
  for (const FieldLayout& layout : fieldLayouts()) columns.emplace_back(layout.name);
  return columns;
}

class HtmlFormat : public FrameFormat {
 public:
  HtmlFormat(TextOutput& output, const LocaleSettings& locale, std::string generator)
      : output_(output),
        generator_(std::move(generator)),
        data_(dataColumns()),
        tableOutput_(tableSpool_.fd()),
        table_(makeTableFormat(tableOutput_, locale)) {}

  void beginCapture(const CaptureInfo& capture) override {
    report::SourceLine source;
    source.name = capture.path;
    source.empty = capture.empty;
    summary_.sources.push_back(source);
    table_->beginCapture(capture);
  }

  std::optional<std::string> frame(std::int64_t number, std::string_view frame, std::string_view record) override {
    const BeaconReadings readings(frame);
    const ReceptionTime received = receptionTimeOf(record);
    std::optional<std::int64_t> receivedAt;
    if (received.form == ReceptionTime::Form::Milliseconds) receivedAt = received.unixMillis;
    if (received.form == ReceptionTime::Form::Text) receivedAt = textTimeMillis(received.text);
    std::optional<std::int64_t> drawnAt = receivedAt;
    if (!drawnAt && readings.has(Field::ObcTime)) drawnAt = readings.raw(Field::ObcTime) * 1000;

    data_.beginRow();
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
    return table_->frame(number, frame, record);
  }

  void frameFailed(const std::string& message) override { table_->frameFailed(message); }

  void readFailed(const std::string& message) override { summary_.sources.back().failure = message; }

  void endCapture(std::int64_t framesPrinted) override { table_->endCapture(framesPrinted); }

  void openFailed(const std::string& path, const std::string& message) override {
    report::SourceLine source;
    source.name = path;
    source.failure = message;
    summary_.sources.push_back(source);
  }

  void endRun() override {
    tableOutput_.flush();
    if (tableOutput_.outputFailed()) {
      throw Failure("temporary file: " + systemFailure(tableOutput_.outputError()).message());
    }
    report::writeReportPage(summary_, data_, tableSpool_, generator_,
                            [this](std::string_view piece) { output_.print(piece); });
  }

 private:
  void count(const BeaconReadings& readings, std::optional<std::int64_t> receivedAt, bool drawn) {
    ++summary_.beacons;
    ++summary_.sources.back().beacons;
    if (readings.mode() == BeaconMode::Nominal) ++summary_.nominal;
    if (readings.mode() == BeaconMode::Other) ++summary_.otherMode;
    if (!readings.complete()) ++summary_.tooShort;
    if (!drawn) ++summary_.withoutTime;
    if (drawn && !receivedAt) ++summary_.onBoardTimeOnly;
    if (receivedAt) {
      if (!summary_.firstReception || *receivedAt < *summary_.firstReception) summary_.firstReception = receivedAt;
      if (!summary_.lastReception || *receivedAt > *summary_.lastReception) summary_.lastReception = receivedAt;
    }
  }

  TextOutput& output_;
  std::string generator_;
  report::ReportSummary summary_;
  report::ReportData data_;
  report::Spool tableSpool_;
  TextOutput tableOutput_;
  std::unique_ptr<FrameFormat> table_;
};

}  // namespace

std::unique_ptr<FrameFormat> makeHtmlFormat(TextOutput& output, const LocaleSettings& locale,
                                            const std::string& generator) {
  return std::make_unique<HtmlFormat>(output, locale, generator);
}

}  // namespace krvl2::formats
