// SPDX-License-Identifier: GPL-3.0-or-later
// The beacons as the report page carries them: every value of the CSV, kept
// compactly enough that a year of beacons (a million) makes a page the
// browser opens in seconds.
//
// The one fact to know first: a frame is kept as its parts, cut at the
// fields' bytes, and each part of each beacon is a number into a list of the
// distinct texts that part took ("FF" with "safe", "1F 77" with "8.055").
// A reading takes a few hundred distinct values over a year, so a beacon
// costs a few characters a field. The page finds every value of the CSV by
// looking it up, and the frame's hex by joining its parts: it works nothing
// out from the readings. Only the times are numbers (milliseconds and
// seconds since 1970, as steps from the beacon before), which the page
// writes as the CSV's ISO 8601 texts; a time whose text is anything else
// (a logger's own text, a year past 9999) is carried as its text.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/beacon_events.h"
#include "report/reading_extremes.h"
#include "report/reading_limits.h"
#include "report/spool.h"
#include "report/stations.h"

namespace krvl2::report {

// What a field is to the page.
enum class FieldRole {
  OnBoardTime,  // the satellite's clock: seconds since 1970
  Mode,         // "safe", "nominal" or the mode byte
  Sequence,     // the beacon's count
  Reading,      // a number that gets a chart
  StatusWord,   // four hex digits on the timeline
};

// A field of the beacon: its column of the CSV and where its bytes lie.
struct FieldColumn {
  std::string name;  // the CSV's column
  int firstByte = 0;  // counted from 1 over the unescaped frame
  int size = 0;       // bytes
  FieldRole role = FieldRole::Reading;
};

// One beacon as the report takes it; the caller fills it and hands it over.
struct BeaconValues {
  int source = 0;           // the index of its capture in the heading's list
  std::int64_t frame = 0;   // its number in that capture
  // The reception time in milliseconds, where the record gives one.
  std::optional<std::int64_t> receivedMs;
  std::string receivedText;  // the CSV's rx_time_utc, empty for none
  std::optional<std::int64_t> onBoardSeconds;
  std::string_view hex;      // the frame's bytes: "86 A2 40", without a blank at the end
  // The CSV's text of each field, in the order of the fields; nothing for an
  // empty field.
  std::vector<std::optional<std::string>> texts;
  // Fields whose bytes are there but whose value lies outside the range the
  // field can stand for (a signal strength the receiver does not give): bit k
  // for field k.
  std::uint32_t outOfRange = 0;
  // Reading an archive: where the beacon was heard.
  std::span<const StationReception> heardBy;
};

// What changed over the beacons, taken in the order they were received: how
// many times each status word took a new value, and the stretches of
// nominal-mode beacons.
struct StatusChanges {
  std::vector<std::pair<std::string, std::int64_t>> words;  // each status word's column and its changes
  std::int64_t nominalStretches = 0;
  std::int64_t nominalBeacons = 0;
};

class PageData {
 public:
  // `fields` in the CSV's order; the beacons outside `limits` are marked, and
  // `withStations` (a report of an archive) keeps where each beacon was heard.
  // Throws a Failure when no temporary file can be made.
  PageData(std::vector<FieldColumn> fields, ReadingLimits limits, bool withStations);
  ~PageData();
  PageData(const PageData&) = delete;
  PageData& operator=(const PageData&) = delete;

  // Takes the next beacon, in the CSV's order.
  void add(const BeaconValues& beacon);

  std::int64_t rows() const { return rows_; }
  const std::vector<FieldColumn>& fields() const { return fields_; }
  // The fields that are readings, in order: the readings' numbers below.
  std::vector<std::string> readingNames() const;

  // What the beacons tell, once the last one was added.
  BeaconEvents events() const;
  StatusChanges statusChanges() const;
  const ReadingExtremes& extremes() const { return extremes_; }
  const ReadingLimits& limitSettings() const { return limitSettings_; }
  const LimitsTally& limits() const { return limitsTally_; }
  // A report of an archive: the stations that heard the beacons.
  bool withStations() const { return withStations_; }
  const StationTally& stations() const { return stations_; }

  // The data as the page's JSON object. `sources` are the captures' names
  // (the CSV's capture column). Throws a Failure when a temporary file cannot
  // be read back.
  void writeJson(const std::vector<std::string>& sources, const BeaconEvents& events,
                 const std::function<void(std::string_view)>& out);

 private:
  class CodedColumn;
  struct Part;

  // A value of the CSV that the page cannot make from the data: its text.
  void exception(std::int64_t row, std::size_t column, std::string_view text);

  std::vector<FieldColumn> fields_;
  std::vector<Part> parts_;  // the frame, in the order of its bytes
  std::unique_ptr<CodedColumn> sourceColumn_;
  std::unique_ptr<CodedColumn> limitsColumn_;
  std::unique_ptr<CodedColumn> heardColumn_;
  Spool frames_;
  Spool received_;
  Spool onBoard_;
  Spool exceptions_;
  std::int64_t rows_ = 0;
  std::int64_t lastFrame_ = 0;
  std::optional<std::int64_t> lastReceived_;
  std::optional<std::int64_t> lastOnBoard_;
  std::int64_t exceptionCount_ = 0;
  std::string key_;  // of a part's entry, kept between beacons

  int sequenceField_ = -1;
  int clockField_ = -1;
  std::vector<int> readingFields_;
  // The status words' entries by row (kNoValue where a beacon has none), and
  // whether a row's beacon is of nominal mode.
  std::vector<int> wordFields_;
  std::vector<std::uint32_t> wordCodes_;
  std::vector<bool> nominalRows_;
  EventFinder events_;
  ReadingExtremes extremes_;
  ReadingLimits limitSettings_;
  LimitsTally limitsTally_;
  bool withStations_ = false;
  StationTally stations_;
};

// The CSV's ISO 8601 text of a time in milliseconds, as the page writes it
// ("2019-01-01T09:59:44.123Z", or "...:44Z" without milliseconds); nothing
// for a time whose text the page would not write so (before 1970, past 9999).
std::optional<std::string> pageIsoText(std::int64_t unixMillis, bool withMilliseconds);

}  // namespace krvl2::report
