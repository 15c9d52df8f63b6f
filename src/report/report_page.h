// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry report: one HTML page that draws every reading of the beacons
// over time, lists the status words' changes and shows the beacons' table.
//
// The page stands alone. The charting library, the page's script and its
// styles are inside it, and its content security policy forbids every request,
// so it opens the same from a mail attachment, a USB stick or a web server,
// and nothing it shows can leave the machine that opens it.
//
// The page does no arithmetic on the readings. Its data are the values as the
// caller gives them, written as they are into the page (a number's text is the
// number the browser reads), and its table is text the caller made; the script
// only orders the beacons by time and hands the values to the charts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/spool.h"

namespace krvl2::report {

// One capture (or other source) as the heading lists it.
struct SourceLine {
  std::string name;  // as the user gave it (UTF-8 as far as it is UTF-8)
  std::int64_t beacons = 0;
  bool empty = false;  // a file of 0 bytes
  // Why it could not be opened or read to its end.
  std::optional<std::string> failure;
};

struct ReportSummary {
  std::vector<SourceLine> sources;
  std::int64_t beacons = 0;
  std::int64_t nominal = 0;    // nominal-mode: no known layout, nothing to draw
  std::int64_t otherMode = 0;  // a mode byte neither safe nor nominal
  std::int64_t tooShort = 0;   // fewer bytes than the layout needs
  std::int64_t withoutTime = 0;  // neither a reception nor an on-board time: table only
  std::int64_t onBoardTimeOnly = 0;  // drawn at their on-board time
  // The span of the reception times, in milliseconds since 1970 (UTC).
  std::optional<std::int64_t> firstReception;
  std::optional<std::int64_t> lastReception;
};

// The page's data: one row a beacon, as a JSON array in the order of the
// columns. The columns the charts draw are named in chartColumns().
class ReportData {
 public:
  // The names of the columns, in order. Throws a Failure when no temporary
  // file can be made.
  explicit ReportData(std::vector<std::string> columns);

  // A row is begun, filled with one value a column, and ended.
  void beginRow();
  // A JSON number, written as given: the text must be a JSON number.
  void number(std::string_view text);
  void string(std::string_view utf8);
  void null();
  void endRow();

  const std::vector<std::string>& columns() const { return columns_; }
  std::int64_t rows() const { return rows_; }
  Spool& spool() { return spool_; }

 private:
  void separate();

  std::vector<std::string> columns_;
  Spool spool_;
  std::string row_;
  std::int64_t rows_ = 0;
  bool firstValue_ = true;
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

// Writes the page, piece by piece, to `out`. The data must have the columns
// "capture" (the index of its source), "frame", "time_ms" (the moment the
// beacon is drawn at, or null), "time_from" ("rx" or "obc"), those of
// chartColumns() and statusColumns(); `table` holds the beacons' table as
// UTF-8 text. With no beacon, the page says so and draws nothing.
void writeReportPage(const ReportSummary& summary, ReportData& data, Spool& table, std::string_view generator,
                     const std::function<void(std::string_view)>& out);

// `text` made safe inside HTML text and attribute values.
std::string htmlEscaped(std::string_view text);

// A moment as the heading gives it: "2019-01-01 09:59:44 UTC".
std::string headingTime(std::int64_t unixMillis);

}  // namespace krvl2::report
