// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report_page.h"

#include "beacon/calendar.h"
#include "report/page_assets.h"
#include "telemetry/beacon_readings.h"
#include "text/utf8.h"

namespace krvl2::report {

namespace {

// The length of the well-formed UTF-8 character at the start of `text`, an
// ASCII byte included, or 0.
std::size_t characterLength(std::string_view text) {
  if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
  char32_t code = 0;
  return utf8SequenceLength(text, code);
}

// A JSON string that may stand inside a <script> element: no "<" (so no
// "</script>"), and what is not UTF-8 becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    const std::size_t length = characterLength(text);
    if (length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F || byte == '<' || byte == '>' || byte == '&') {
      out += "\\u00";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
}

std::string plural(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The name of a source as the page's title shows it: without its directory.
std::string shortName(const std::string& name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos || slash + 1 == name.size() ? name : name.substr(slash + 1);
}

void writeHeading(const ReportSummary& summary, const std::function<void(std::string_view)>& out) {
  std::string html = "<header>\n<h1>Korvel-2 telemetry</h1>\n<dl class=\"summary\">\n";
  html += "<dt>Read from</dt><dd><ul class=\"sources\">\n";
  for (const SourceLine& source : summary.sources) {
    html += "<li";
    if (source.failure) html += " class=\"failed\"";
    html += "><code>" + htmlEscaped(source.name) + "</code>: ";
    if (source.empty) {
      html += "empty file";
    } else if (source.beacons == 0 && !source.failure) {
      html += "no beacon of KRVL2";
    } else if (source.beacons > 0) {
      html += plural(source.beacons, "beacon", "beacons");
    }
    if (source.failure) {
      html += source.beacons > 0 ? ", then " : "";
      html += "<strong>" + htmlEscaped(*source.failure) + "</strong>";
    }
    html += "</li>\n";
  }
  html += "</ul></dd>\n";

  if (summary.firstReception) {
    const std::string first = headingTime(*summary.firstReception);
    const std::string last = headingTime(*summary.lastReception);
    std::string span = first;
    if (last != first) {
      // "2019-01-01 09:59:44 to 10:08:44 UTC": the date once within one day.
      const std::size_t dateEnd = last.find(' ');
      const bool sameDay = first.compare(0, first.find(' '), last, 0, dateEnd) == 0;
      span = first.substr(0, first.size() - 4) + " to " + (sameDay ? last.substr(dateEnd + 1) : last);
    }
    html += "<dt>Received</dt><dd class=\"span\">" + span + "</dd>\n";
  } else if (summary.beacons > 0) {
    html += "<dt>Received</dt><dd class=\"span\">no reception time in the captures</dd>\n";
  }

  if (summary.beacons > 0) {
    html += "<dt>Beacons</dt><dd class=\"counts\">" + std::to_string(summary.beacons);
    html += ": " + std::to_string(summary.nominal) + " nominal-mode (no known layout, not drawn)";
    html += ", " + std::to_string(summary.tooShort) + " too short to decode";
    if (summary.otherMode > 0) {
      html += ", " + std::to_string(summary.otherMode) + " of another mode (read as safe mode)";
    }
    html += "</dd>\n";
    if (summary.onBoardTimeOnly > 0 || summary.withoutTime > 0) {
      html += "<dt>Times</dt><dd>";
      if (summary.onBoardTimeOnly > 0) {
        html += plural(summary.onBoardTimeOnly, "beacon without reception time is", "beacons without reception time are");
        html += " drawn at the satellite's own time";
      }
      if (summary.withoutTime > 0) {
        if (summary.onBoardTimeOnly > 0) html += "; ";
        html += plural(summary.withoutTime, "beacon has no time at all and stands", "beacons have no time at all and stand");
        html += " only in the table";
      }
      html += "</dd>\n";
    }
  }
  html += "</dl>\n";

  bool anyFailure = false;
  for (const SourceLine& source : summary.sources) anyFailure = anyFailure || source.failure.has_value();
  if (anyFailure) {
    html += "<div class=\"failures\" role=\"alert\">\n";
    for (const SourceLine& source : summary.sources) {
      if (!source.failure) continue;
      html += "<p><code>" + htmlEscaped(source.name) + "</code>: " + htmlEscaped(*source.failure);
      html += source.beacons > 0 ? " (the beacons before it are shown)" : "";
      html += "</p>\n";
    }
    html += "</div>\n";
  }
  if (summary.beacons == 0) {
    html += "<p class=\"nothing\">No beacon of KRVL2 was read, so there is nothing to draw.</p>\n";
  }
  html += "</header>\n";
  out(html);
}

void writeFigures(const std::function<void(std::string_view)>& out) {
  std::string html =
      "<p class=\"hint\">Times are UTC. Drag across a chart to zoom in, Shift+drag to pan, Ctrl+wheel to zoom "
      "around the pointer, double-click to see the whole span again. Hover for the values of a beacon.</p>\n"
      "<section class=\"charts\" aria-label=\"Readings over time\">\n";
  for (const ChartColumn& chart : chartColumns()) {
    html += "<figure class=\"chart\" data-column=\"" + std::string(chart.column) + "\" data-unit=\"" +
            htmlEscaped(chart.unit) + "\">\n<figcaption>" + std::string(chart.title);
    if (!chart.unit.empty()) html += " <span class=\"unit\">(" + htmlEscaped(chart.unit) + ")</span>";
    html += "</figcaption>\n<div class=\"plot\"></div>\n</figure>\n";
  }
  html +=
      "</section>\n"
      "<section class=\"status\" aria-labelledby=\"status-title\">\n"
      "<h2 id=\"status-title\">Status words</h2>\n"
      "<figure class=\"timeline\" id=\"status-timeline\" data-columns=\"";
  std::string titles;
  for (const StatusColumn& word : statusColumns()) {
    if (!titles.empty()) {
      html += ' ';
      titles += '|';
    }
    html += word.column;
    titles += word.title;
  }
  html += "\" data-titles=\"" + titles + "\"><div class=\"plot\"></div></figure>\n";
  html += "<table class=\"changes\" id=\"status-changes\"><thead><tr><th>From (UTC)</th><th>Beacon</th>";
  for (const StatusColumn& word : statusColumns()) html += "<th>" + std::string(word.title) + "</th>";
  html += "</tr></thead><tbody></tbody></table>\n</section>\n";
  out(html);
}

// The table's text in blocks of lines, each its own <pre>, so that the
// browser lays out only the blocks in view. A whole block is marked, so that
// the page knows its height before laying it out.
class TableWriter {
 public:
  explicit TableWriter(const std::function<void(std::string_view)>& out) : out_(out) {}

  void piece(std::string_view text) {
    while (!text.empty()) {
      const auto end = text.find('\n');
      const std::string_view line = text.substr(0, end);
      for (const char c : line) {
        switch (c) {
          case '&':
            html_ += "&amp;";
            break;
          case '<':
            html_ += "&lt;";
            break;
          case '>':
            html_ += "&gt;";
            break;
          default:
            html_ += c;
        }
      }
      if (end == std::string_view::npos) return;
      html_ += '\n';
      text.remove_prefix(end + 1);
      if (++lines_ == kLinesPerBlock) closeBlock();
    }
  }

  void finish() {
    if (lines_ > 0 || !html_.empty()) closeBlock();
  }

  // Lines a <pre class="block"> holds; the stylesheet knows it too.
  static constexpr int kLinesPerBlock = 500;

 private:
  void closeBlock() {
    out_(lines_ == kLinesPerBlock ? "<pre class=\"block\">" : "<pre>");
    html_ += "</pre>\n";
    out_(html_);
    html_.clear();
    lines_ = 0;
  }

  const std::function<void(std::string_view)>& out_;
  std::string html_;
  int lines_ = 0;
};

}  // namespace

ReportData::ReportData(std::vector<std::string> columns) : columns_(std::move(columns)) {}

void ReportData::beginRow() {
  row_ = rows_ == 0 ? "[" : ",\n[";
  firstValue_ = true;
}

void ReportData::separate() {
  if (!firstValue_) row_ += ',';
  firstValue_ = false;
}

void ReportData::number(std::string_view text) {
  separate();
  row_ += text;
}

void ReportData::string(std::string_view utf8) {
  separate();
  appendJsonString(row_, utf8);
}

void ReportData::null() {
  separate();
  row_ += "null";
}

void ReportData::endRow() {
  row_ += ']';
  spool_.append(row_);
  ++rows_;
}

// Each chart and status word under the name, title and unit of its field in
// the beacon row, in the page's order.
const std::vector<ChartColumn>& chartColumns() {
  using telemetry::Field;
  static const std::vector<ChartColumn> charts = [] {
    std::vector<ChartColumn> list;
    for (const Field field : {Field::BatteryVoltage, Field::TotalCurrent, Field::ForwardPower, Field::ReflectedPower,
                              Field::TxCurrent, Field::RxCurrent, Field::BusVoltage, Field::PaTemperature,
                              Field::Doppler, Field::Rssi}) {
      const telemetry::FieldLayout& layout = telemetry::layoutOf(field);
      list.push_back({layout.name, layout.title, layout.unit});
    }
    return list;
  }();
  return charts;
}

const std::vector<StatusColumn>& statusColumns() {
  using telemetry::Field;
  static const std::vector<StatusColumn> words = [] {
    std::vector<StatusColumn> list;
    for (const Field field : {Field::ObcFlags, Field::AntennaA, Field::AntennaB}) {
      const telemetry::FieldLayout& layout = telemetry::layoutOf(field);
      list.push_back({layout.name, layout.title});
    }
    return list;
  }();
  return words;
}

std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = characterLength(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    switch (text[0]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string headingTime(std::int64_t unixMillis) {
  std::string text = isoUtcText(unixMillis, false);  // 2019-01-01T09:59:44Z
  const auto t = text.find('T');
  if (t != std::string::npos) text[t] = ' ';
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + " UTC";
}

void writeReportPage(const ReportSummary& summary, ReportData& data, Spool& table, std::string_view generator,
                     const std::function<void(std::string_view)>& out) {
  std::string title = "KRVL2 telemetry";
  if (!summary.sources.empty()) {
    title += ": " + shortName(summary.sources.front().name);
    if (summary.sources.size() > 1) title += " and " + plural(summary.sources.size() - 1, "more", "more");
  }
  std::string head =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Nothing may be fetched: no image, font, script or connection.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
      "style-src 'unsafe-inline'; img-src data:\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n"
      "<meta name=\"generator\" content=\"" +
      htmlEscaped(generator) + "\">\n<title>" + htmlEscaped(title) + "</title>\n<style>\n";
  out(head);
  out(assets::chartLibraryStyle());
  out("\n");
  out(assets::pageStyle());
  out("</style>\n</head>\n<body>\n");
  writeHeading(summary, out);

  if (summary.beacons > 0) {
    out("<main>\n");
    writeFigures(out);
    out("<section class=\"beacons\" aria-labelledby=\"beacons-title\">\n<h2 id=\"beacons-title\">Beacons</h2>\n");
    TableWriter tableWriter(out);
    table.readBack([&](std::string_view piece) { tableWriter.piece(piece); });
    tableWriter.finish();
    out("</section>\n</main>\n");

    std::string dataHead = "<script id=\"krvl2-data\" type=\"application/json\">\n{\"columns\":[";
    for (std::size_t c = 0; c < data.columns().size(); ++c) {
      if (c > 0) dataHead += ',';
      appendJsonString(dataHead, data.columns()[c]);
    }
    dataHead += "],\n\"sources\":[";
    for (std::size_t s = 0; s < summary.sources.size(); ++s) {
      if (s > 0) dataHead += ',';
      appendJsonString(dataHead, summary.sources[s].name);
    }
    dataHead += "],\n\"rows\":[\n";
    out(dataHead);
    data.spool().readBack(out);
    out("\n]}\n</script>\n<script>\n/*! uPlot, the charting library of this page.\n");
    out(assets::chartLibraryLicense());
    out("\n*/\n");
    out(assets::chartLibrary());
    out("\n</script>\n<script>\n");
    out(assets::pageScript());
    out("</script>\n");
  }
  out("</body>\n</html>\n");
}

}  // namespace krvl2::report
