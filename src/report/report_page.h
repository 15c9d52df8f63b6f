// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry report: one HTML page that tells an operator at the top what
// was read, what was lost, what changed and what is out of limits, draws
// every reading of the beacons over time, and holds the beacons' table.
//
// The page stands alone. The charting library, the page's script and its
// styles are inside it, and its content security policy forbids every request,
// so it opens the same from a mail attachment, a USB stick or a web server,
// and nothing it shows can leave the machine that opens it.
//
// The page does no arithmetic on the readings: its values are the CSV's
// texts (page_data.h says how they are kept), and what it counts (lost
// beacons, resets, limits, the latest, lowest and highest values) is counted
// here, exactly, and written into the page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/page_data.h"

namespace krvl2::report {

// One capture (or other source) as the heading lists it.
struct SourceLine {
  std::string name;  // as the user gave it (UTF-8 as far as it is UTF-8)
  std::int64_t beacons = 0;  // of an archive: the beacons it heard first
  bool empty = false;  // a file of 0 bytes
  // Why it could not be opened or read to its end.
  std::optional<std::string> failure;
};

struct ReportSummary {
  std::vector<SourceLine> sources;
  bool fromArchive = false;  // the sources are the stations of an archive
  std::int64_t beacons = 0;
  std::int64_t nominal = 0;    // nominal-mode: no known layout, no reading to draw
  std::int64_t otherMode = 0;  // a mode byte neither safe nor nominal
  std::int64_t tooShort = 0;   // fewer bytes than the layout needs
  std::int64_t withoutTime = 0;  // neither a reception nor an on-board time: table only
  std::int64_t onBoardTimeOnly = 0;  // drawn at their on-board time
  // The span of the reception times, in milliseconds since 1970 (UTC).
  std::optional<std::int64_t> firstReception;
  std::optional<std::int64_t> lastReception;
};

// The readings that get a chart, in the page's order, by column name.
struct ChartColumn {
  std::string_view column;
  std::string_view title;
  std::string_view unit;  // empty for a reading without unit
};
const std::vector<ChartColumn>& chartColumns();

// The status words drawn as a timeline, by column name.
struct StatusColumn {
  std::string_view column;
  std::string_view title;
};
const std::vector<StatusColumn>& statusColumns();

// Writes the page, piece by piece, to `out`. With no beacon, the page says
// so and draws nothing. Throws a Failure when the data's temporary files
// cannot be read back.
void writeReportPage(const ReportSummary& summary, PageData& data, std::string_view generator,
                     const std::function<void(std::string_view)>& out);

}  // namespace krvl2::report
