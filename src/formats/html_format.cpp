// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry report (src/report) as a format.
//
// Every frame's values are those of the CSV (exactFieldText, the CSV's
// reception time); the report keeps them in temporary files while the
// captures are read and writes its page once the last capture is done, since
// its heading sums up all of them. Read from an archive, the report's sources
// are the archive's captures, each one station's recording, and every beacon
// comes with where it was heard.
#include <algorithm>
#include <map>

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

report::FieldRole roleOf(Field field) {
  switch (field) {
    case Field::ObcTime:
      return report::FieldRole::OnBoardTime;
    case Field::Mode:
      return report::FieldRole::Mode;
    case Field::Sequence:
      return report::FieldRole::Sequence;
    case Field::AntennaA:
    case Field::AntennaB:
    case Field::ObcFlags:
      return report::FieldRole::StatusWord;
    default:
      return report::FieldRole::Reading;
  }
}

std::vector<report::FieldColumn> fieldColumns() {
  std::vector<report::FieldColumn> columns;
  for (const FieldLayout& layout : fieldLayouts()) {
    columns.push_back({layout.name, layout.firstByte, layout.size, roleOf(layout.field)});
  }
  return columns;
}

class HtmlFormat : public FrameFormat {
 public:
  HtmlFormat(TextOutput& output, std::string generator, report::ReadingLimits limits, bool fromArchive)
      : output_(output),
        generator_(std::move(generator)),
        data_(fieldColumns(), std::move(limits), fromArchive),
        archive_(fromArchive) {
    summary_.fromArchive = fromArchive;
    values_.texts.resize(kFieldCount);
  }

  void beginCapture(const CaptureInfo& capture) override {
    if (archive_) return;
    report::SourceLine source;
    source.name = capture.path;
    source.empty = capture.empty;
    summary_.sources.push_back(source);
  }

  std::optional<std::string> frame(std::int64_t number, std::string_view frame, std::string_view record) override {
    const BeaconReadings readings(frame);
    const ReceptionTime received = receptionTimeOf(record);
    std::optional<std::int64_t> receivedAt;
    if (received.form == ReceptionTime::Form::Milliseconds) receivedAt = received.unixMillis;
    if (received.form == ReceptionTime::Form::Text) receivedAt = textTimeMillis(received.text);

    values_.source = archive_ ? firstStation_ : static_cast<int>(summary_.sources.size()) - 1;
    values_.frame = number;
    values_.receivedMs = receivedAt;
    values_.receivedText = receptionTimeText(record).value_or("");
    values_.onBoardSeconds.reset();
    if (readings.has(Field::ObcTime)) values_.onBoardSeconds = readings.raw(Field::ObcTime);
    values_.hex = hexColumn(frame);
    values_.outOfRange = 0;
    for (std::size_t k = 0; k < kFieldCount; ++k) {
      const Field field = fieldLayouts()[k].field;
      values_.texts[k] = exactFieldText(readings, field);
      if (field == Field::Rssi && readings.has(field) && !readings.rssiInRange()) values_.outOfRange |= 1u << k;
    }
    values_.heardBy = heardBy_;
    data_.add(values_);

    const bool drawn = receivedAt || values_.onBoardSeconds;
    count(readings, receivedAt, drawn);
    if (!readings.complete()) return incompleteReason(readings);
    return std::nullopt;
  }

  void readFailed(const std::string& message) override {
    if (!archive_) summary_.sources.back().failure = message;
  }

  void endCapture(std::int64_t) override {}

  void openFailed(const std::string& path, const std::string& message) override {
    report::SourceLine source;
    source.name = path;
    source.failure = message;
    summary_.sources.push_back(source);
  }

  bool wantsReceptions() const override { return true; }

  void archiveCaptures(const std::vector<CaptureName>& captures) override {
    for (const CaptureName& capture : captures) capturePaths_[capture.id] = capture.path;
  }

  void heardBy(std::int64_t firstCapture, std::span<const Reception> receptions) override {
    firstStation_ = stationOf(firstCapture);
    heardBy_.clear();
    for (const Reception& reception : receptions) heardBy_.push_back({stationOf(reception.capture), reception.unixMillis});
  }

  void endRun() override {
    report::writeReportPage(summary_, data_, generator_, [this](std::string_view piece) { output_.print(piece); });
  }

 private:
  // The report's index of an archive's capture, listed in the order the
  // beacons first name it.
  int stationOf(std::int64_t capture) {
    const auto [at, added] = stations_.try_emplace(capture, static_cast<int>(summary_.sources.size()));
    if (added) {
      report::SourceLine source;
      const auto path = capturePaths_.find(capture);
      source.name = path != capturePaths_.end() ? path->second : "capture " + std::to_string(capture);
      summary_.sources.push_back(source);
    }
    return at->second;
  }

  void count(const BeaconReadings& readings, std::optional<std::int64_t> receivedAt, bool drawn) {
    ++summary_.beacons;
    ++summary_.sources[static_cast<std::size_t>(values_.source)].beacons;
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
  report::PageData data_;
  report::BeaconValues values_;
  bool archive_ = false;
  std::map<std::int64_t, std::string> capturePaths_;
  std::map<std::int64_t, int> stations_;
  int firstStation_ = 0;
  std::vector<report::StationReception> heardBy_;
};

}  // namespace

std::unique_ptr<FrameFormat> makeHtmlFormat(TextOutput& output, const std::string& generator,
                                            report::ReadingLimits limits, bool fromArchive) {
  return std::make_unique<HtmlFormat>(output, generator, std::move(limits), fromArchive);
}

}  // namespace krvl2::formats
