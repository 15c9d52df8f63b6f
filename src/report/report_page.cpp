// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/report_page.h"

#include "report/page_assets.h"
#include "report/page_text.h"
#include "telemetry/beacon_readings.h"

namespace krvl2::report {

namespace {

// Failures the heading shows in full; the rest wait in the list of captures.
constexpr std::size_t kFailuresShown = 3;

// The singular form is used only for exactly 1: plural(0, "gap", "gaps") is "0 gaps", and
// plural(1, "gap", "gaps") is "1 gap".
std::string plural(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// The name of a source as the page's title shows it: without its directory.
std::string shortName(const std::string& name) {
  // A name ending in "/" is kept whole, so the title never shows an empty name: "caps/pass.wav"
  // gives "pass.wav", and "caps/" stays "caps/".
  const auto slash = name.find_last_of('/');
  return slash == std::string::npos || slash + 1 == name.size() ? name : name.substr(slash + 1);
}

// "2019-01-01 09:59:44": a time beside a value, whose UTC the page states once.
std::string valueTime(std::int64_t unixMillis) {
  // Drops the last four characters, the " UTC" of headingTime's form.
  std::string text = headingTime(unixMillis);
  return text.substr(0, text.size() - 4);
}

// Needs both firstReception and lastReception to hold values. When both give the same text, that
// moment alone is shown.
std::string spanText(const ReportSummary& summary) {
  const std::string first = headingTime(*summary.firstReception);
  const std::string last = headingTime(*summary.lastReception);
  if (last == first) return first;
  // "2019-01-01 09:59:44 to 10:08:44 UTC": the date once within one day.
  const std::size_t dateEnd = last.find(' ');
  // Compares the dates, the text before the first space. "2019-01-01 09:59:44 UTC" and "2019-01-01
  // 10:08:44 UTC" share one, so the result is "2019-01-01 09:59:44 to 10:08:44 UTC". On different
  // days, the last moment keeps its date.
  const bool sameDay = first.compare(0, first.find(' '), last, 0, dateEnd) == 0;
  return first.substr(0, first.size() - 4) + " to " + (sameDay ? last.substr(dateEnd + 1) : last);
}

// For an archive, `index` is the source's position in the summary and picks that station's counts,
// heard and heard first, from the data. For captures, the item gives the beacons or why there are
// none.
std::string sourceItem(const SourceLine& source, const PageData& data, int index, bool fromArchive) {
  std::string html = "<li";
  if (source.failure) html += " class=\"failed\"";
  html += "><code>" + htmlEscaped(source.name) + "</code>: ";
  if (fromArchive) {
    html += "heard " + std::to_string(data.stations().heard(index)) + ", first " +
            std::to_string(data.stations().first(index));
  } else if (source.empty) {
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
  return html + "</li>\n";
}

// "OBC flags 2 times, Antenna B once; nominal mode 1 stretch of 1 beacon".
std::string changedText(const StatusChanges& changes) {
  // statusColumns drives the outer loop, so the words come in the page's order whatever order
  // `changes.words` holds. Words counted zero, or not among statusColumns, are left out.
  std::string words;
  for (const StatusColumn& word : statusColumns()) {
    for (const auto& [name, count] : changes.words) {
      if (name != word.column || count == 0) continue;
      words += (words.empty() ? "" : ", ") + std::string(word.title) + " " +
               (count == 1 ? std::string("once") : std::to_string(count) + " times");
    }
  }
  // The link goes to the heading of the status section that writeSections writes.
  std::string text = words.empty() ? "no status word" : "<a href=\"#status-title\">" + words + "</a>";
  if (changes.nominalStretches > 0) {
    text += "; nominal mode " + plural(changes.nominalStretches, "stretch", "stretches") + " of " +
            plural(changes.nominalBeacons, "beacon", "beacons");
  }
  return text;
}

// Builds the header as a string and hands it to `out` before the list of sources. The list is
// flushed in blocks, and the rest is written once at the end.
void writeHeading(const ReportSummary& summary, PageData& data, const BeaconEvents& events,
                  const std::function<void(std::string_view)>& out) {
  std::string html = "<header>\n<h1>Korvel-2 telemetry</h1>\n<dl class=\"summary\">\n";
  // Without a reception time, the span row appears only when there are beacons, saying there is no
  // time. With no beacon, the row is left out.
  if (summary.firstReception) {
    html += "<dt>Received</dt><dd class=\"span\">" + spanText(summary) + "</dd>\n";
  } else if (summary.beacons > 0) {
    html += "<dt>Received</dt><dd class=\"span\">no reception time in the captures</dd>\n";
  }

  // The counts, losses, resets, changes, limits and times rows stand only when some beacon was
  // read.
  if (summary.beacons > 0) {
    html += "<dt>Beacons</dt><dd class=\"counts\">" + std::to_string(summary.beacons);
    html += ": " + std::to_string(summary.nominal) + " nominal-mode (no known layout: in the mode band only)";
    html += ", " + std::to_string(summary.tooShort) + " too short to decode";
    if (summary.otherMode > 0) {
      html += ", " + std::to_string(summary.otherMode) + " of another mode (read as safe mode)";
    }
    html += "</dd>\n";
    html += "<dt>Lost</dt><dd class=\"lost\">";
    html += events.lostBeacons == 0 ? "none within a pass"
                                    : "<a href=\"#events\">" + plural(events.lostBeacons, "beacon", "beacons") +
                                          " in " + plural(events.lostGaps, "gap", "gaps") + "</a>";
    html += "</dd>\n<dt>Resets</dt><dd class=\"resets\">";
    html += events.resets == 0 ? "none" : "<a href=\"#events\">" + std::to_string(events.resets) + "</a>";
    html += "</dd>\n";
    html += "<dt>Changed</dt><dd class=\"changed\">" + changedText(data.statusChanges()) + "</dd>\n";
    // This row appears only when a limits file gave settings. `tally.outside` is indexed the way
    // readingNames orders the readings.
    if (!data.limitSettings().empty()) {
      const LimitsTally& tally = data.limits();
      html += "<dt>Outside limits</dt><dd class=\"outside\">";
      if (tally.beaconsOutside == 0) {
        html += "no beacon";
      } else {
        html += "<a href=\"#limits\">" + plural(tally.beaconsOutside, "beacon", "beacons") + "</a>:";
        const auto names = data.readingNames();
        bool first = true;
        for (std::size_t r = 0; r < names.size(); ++r) {
          // Readings with no beacon outside are skipped, giving for example "3 beacons: battery_v
          // 2, pa_temp_c 1". A beacon outside two readings' limits counts under each, so the
          // figures can add up to more than the total.
          if (tally.outside[r] == 0) continue;
          html += std::string(first ? " " : ", ") + names[r] + " " + std::to_string(tally.outside[r]);
          first = false;
        }
      }
      html += "</dd>\n";
    }
    // This row appears only when some beacon lacks a reception time. Its two clauses are joined by
    // "; " when both appear.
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

  // The list of what was read, folded: however many captures, the heading
  // stays a few lines high.
  std::size_t failed = 0;
  // Failures are counted first, because the summary line and the alert below both need the number.
  for (const SourceLine& source : summary.sources) failed += source.failure ? 1 : 0;
  html += summary.fromArchive ? "<dt>Heard by</dt>" : "<dt>Read from</dt>";
  html += "<dd><details class=\"sources\"><summary>";
  html += summary.fromArchive ? plural(static_cast<std::int64_t>(summary.sources.size()), "station", "stations")
                              : plural(static_cast<std::int64_t>(summary.sources.size()), "capture", "captures");
  // With a single source, its name stands in the summary line itself, so the folded list need not
  // be opened.
  if (summary.sources.size() == 1) html += ": <code>" + htmlEscaped(summary.sources[0].name) + "</code>";
  if (failed > 0) {
    html += ", " + plural(static_cast<std::int64_t>(failed), "not read to its end", "not read to their end");
  }
  html += summary.fromArchive ? " (the beacons each heard, and heard first)" : "";
  html += "</summary>\n<ul class=\"sources\">\n";
  // Everything up to the list is written now, so the list can be flushed in blocks and its string
  // never holds every source at once.
  out(html);
  html.clear();
  for (std::size_t s = 0; s < summary.sources.size(); ++s) {
    html += sourceItem(summary.sources[s], data, static_cast<int>(s), summary.fromArchive);
    // Once the items pass 64 KB, the block is written out and the items go on in a fresh string.
    if (html.size() > 65536) {
      out(html);
      html.clear();
    }
  }
  html += "</ul></details></dd>\n</dl>\n";

  if (failed > 0) {
    html += "<div class=\"failures\" role=\"alert\">\n";
    std::size_t shown = 0;
    for (const SourceLine& source : summary.sources) {
      // Only the first kFailuresShown failures are written in full. With 5 failed captures, 3 are
      // shown and the line after says "and 2 more captures".
      if (!source.failure || shown == kFailuresShown) continue;
      ++shown;
      html += "<p><code>" + htmlEscaped(source.name) + "</code>: " + htmlEscaped(*source.failure);
      html += source.beacons > 0 ? " (the beacons before it are shown)" : "";
      html += "</p>\n";
    }
    if (failed > shown) {
      html += "<p>and " + plural(static_cast<std::int64_t>(failed - shown), "more capture", "more captures") +
              " not read to the end: see the list above</p>\n";
    }
    html += "</div>\n";
  }
  // With no beacon, the page says so here, and writeReportPage adds nothing to draw.
  if (summary.beacons == 0) {
    html += "<p class=\"nothing\">No beacon of KRVL2 was read, so there is nothing to draw.</p>\n";
  }
  html += "</header>\n";
  out(html);
}

// Returns empty when the reading never had a value. add fills lowest and highest on the same first
// value as latest, so the three dereferences hold.
std::string statsOf(const ReadingStats& stats, std::string_view unit) {
  if (!stats.latest) return {};
  const std::string suffix = unit.empty() ? "" : " " + htmlEscaped(unit);
  // Each item gives its name, the CSV's text with the unit, and the beacon's time without " UTC",
  // marked "on board" when it is the satellite's own time.
  const auto item = [&](std::string_view name, const ExtremeValue& value) {
    return "<li class=\"" + std::string(name) + "\">" + std::string(name) + " <span class=\"value\">" +
           htmlEscaped(value.text) + suffix + "</span> <span class=\"at\">" + valueTime(value.timeMs) +
           (value.onBoardTime ? " on board" : "") + "</span></li>";
  };
  return "<ul class=\"stats\">" + item("latest", *stats.latest) + item("lowest", *stats.lowest) +
         item("highest", *stats.highest) + "</ul>\n";
}

// Writes the hint, the note on counting and the legend, then one figure per chart column. Each
// figure has an empty plot and carries its column and unit in data attributes.
void writeFigures(PageData& data, const std::function<void(std::string_view)>& out) {
  std::string html =
      "<p class=\"hint\">Times are UTC. Drag across a chart to zoom in, Shift+drag to pan, Ctrl+wheel to zoom "
      "around the pointer, double-click to see the whole span again. Hover for the values of a beacon.</p>\n"
      "<details class=\"note\" id=\"note\"><summary>How beacons lost and resets are counted</summary><p>"
      "<strong>Lost beacons</strong>: within one pass (beacons less than ten minutes "
      "apart), the sequence numbers skipped between two beacons heard; a beacon without a sequence number between "
      "them stands for one. <strong>A reset</strong>: the on-board clock going back, or the sequence number going "
      "back (moving on by more than one a second of the on-board clock; where the clock is not known, by more than "
      "half its range within a pass). The same beacon heard twice is counted once. Both are marked under every "
      "chart's time axis.</p></details>\n"
      "<ul class=\"legend\" aria-label=\"What the charts mark\">"
      "<li><span class=\"swatch mode-safe\"></span>safe mode</li>"
      "<li><span class=\"swatch mode-nominal\"></span>nominal mode (readings not known)</li>"
      "<li><span class=\"swatch mode-other\"></span>another mode</li>"
      "<li><span class=\"mark lost\">\u25B2</span>beacons lost</li>"
      "<li><span class=\"mark reset\">\u25BC</span>reset</li>";
  // The limits swatch is listed only when limits were set.
  if (!data.limitSettings().empty()) html += "<li><span class=\"swatch limits\"></span>limits</li>";
  html += "</ul>\n<section class=\"charts\" aria-label=\"Readings over time\">\n";
  const auto names = data.readingNames();
  for (const ChartColumn& chart : chartColumns()) {
    html += "<figure class=\"chart\" data-column=\"" + std::string(chart.column) + "\" data-unit=\"" +
            htmlEscaped(chart.unit) + "\">\n<figcaption>" + std::string(chart.title);
    if (!chart.unit.empty()) html += " <span class=\"unit\">(" + htmlEscaped(chart.unit) + ")</span>";
    html += "</figcaption>\n";
    // The reading is found by its column name to give its latest, lowest and highest values. When
    // limits name that column, their bounds and the count outside follow. A chart whose column is
    // not a reading gets neither.
    for (std::size_t r = 0; r < names.size(); ++r) {
      if (names[r] != chart.column) continue;
      html += statsOf(data.extremes().of(r), chart.unit);
      if (const ReadingLimit* limit = data.limitSettings().of(chart.column)) {
        html += "<p class=\"limit\">limits " + htmlEscaped(limit->lowText) + " to " + htmlEscaped(limit->highText) +
                ": " + plural(data.limits().outside[r], "beacon", "beacons") + " outside</p>\n";
      }
    }
    // Only the signal-strength chart gets this note.
    if (chart.column == "rssi_dbm") {
      html += "<p class=\"range-note\">\u00D7 at the top: a signal strength outside the receiver's range</p>\n";
    }
    html += "<div class=\"plot\"></div>\n</figure>\n";
  }
  html += "</section>\n";
  out(html);
}

// Writes, in this order: the stations section of an archive, the events and limits sections when
// there are any, the status words, and the beacons table.
void writeSections(const ReportSummary& summary, PageData& data, const BeaconEvents& events,
                   const std::function<void(std::string_view)>& out) {
  std::string html;
  if (summary.fromArchive) {
    html +=
        "<section class=\"stations\" id=\"stations\" aria-labelledby=\"stations-title\">\n"
        "<h2 id=\"stations-title\">Stations</h2>\n"
        "<div class=\"charts\">\n"
        "<figure class=\"chart\" id=\"receptions-chart\"><figcaption>Receptions of each beacon</figcaption>"
        "<div class=\"plot\"></div></figure>\n"
        "<figure class=\"chart\" id=\"station-days\"><figcaption>Beacons heard per station per day (UTC)"
        "</figcaption><div class=\"plot\"></div></figure>\n</div>\n</section>\n";
  }
  // The heading's "#events" links point here. With an empty event list, the section is left out.
  if (!events.list.empty()) {
    html += "<section class=\"events\" id=\"events\" aria-labelledby=\"events-title\">\n"
            "<h2 id=\"events-title\">Lost beacons and resets</h2>\n<p class=\"count\">";
    html += plural(events.lostBeacons, "beacon", "beacons") + " lost in " + plural(events.lostGaps, "gap", "gaps") +
            ", " + plural(events.resets, "reset", "resets") + "; the rules are in the <a href=\"#note\">note</a>.</p>\n";
    html += "<div class=\"table-view\" id=\"events-table\"></div>\n</section>\n";
  }
  if (!data.limitSettings().empty()) {
    html += "<section class=\"limits\" id=\"limits\" aria-labelledby=\"limits-title\">\n"
            "<h2 id=\"limits-title\">Outside the limits</h2>\n<ul class=\"limit-list\">";
    const auto names = data.readingNames();
    for (const ReadingLimit& limit : data.limitSettings().all()) {
      std::int64_t outside = 0;
      // A limit whose reading is not among readingNames counts 0 beacons outside.
      for (std::size_t r = 0; r < names.size(); ++r) {
        if (names[r] == limit.reading) outside = data.limits().outside[r];
      }
      html += "<li><code>" + htmlEscaped(limit.reading) + "</code> " + htmlEscaped(limit.lowText) + " to " +
              htmlEscaped(limit.highText) + ": " + plural(outside, "beacon", "beacons") + " outside</li>";
    }
    html += "</ul>\n";
    // The table of beacons outside is placed only when there is at least one.
    if (data.limits().beaconsOutside > 0) html += "<div class=\"table-view\" id=\"limits-table\"></div>\n";
    html += "</section>\n";
  }
  html +=
      "<section class=\"status\" aria-labelledby=\"status-title\">\n"
      "<h2 id=\"status-title\">Status words</h2>\n"
      "<figure class=\"timeline\" id=\"status-timeline\" data-columns=\"";
  // data-columns holds the column names separated by spaces, and data-titles holds the titles
  // separated by "|". Both lists are in the same order, so they pair up item by item.
  std::string titles;
  for (const StatusColumn& word : statusColumns()) {
    // A separator goes before every name and title except the first.
    if (!titles.empty()) {
      html += ' ';
      titles += '|';
    }
    html += word.column;
    titles += word.title;
  }
  html += "\" data-titles=\"" + titles + "\"><div class=\"plot\"></div></figure>\n";
  // One header cell per status word, in the same order as the timeline's columns.
  html += "<table class=\"changes\" id=\"status-changes\"><thead><tr><th>From (UTC)</th><th>Beacon</th>";
  for (const StatusColumn& word : statusColumns()) html += "<th>" + std::string(word.title) + "</th>";
  html += "</tr></thead><tbody></tbody></table>\n</section>\n";

  // The saved CSV is named after the first source, without its directory and extension:
  // "caps/pass1.raw" gives "pass1.csv". A name whose only dot is its first character, such as
  // ".raw", keeps it. With no source, the name is "krvl2.csv".
  std::string csvName = summary.sources.empty() ? "krvl2" : shortName(summary.sources.front().name);
  if (const auto dot = csvName.find_last_of('.'); dot != std::string::npos && dot > 0) csvName.resize(dot);
  html +=
      "<section class=\"beacons\" id=\"beacons\" aria-labelledby=\"beacons-title\">\n"
      "<h2 id=\"beacons-title\">Beacons</h2>\n"
      "<p class=\"table-tools\">" + plural(summary.beacons, "beacon", "beacons") +
      ", as <code>--format csv</code> gives them. <a id=\"save-csv\" href=\"#\" download=\"" +
      htmlEscaped(csvName) + ".csv\">Save the table as CSV</a></p>\n"
      "<div class=\"table-view\" id=\"beacon-table\"></div>\n</section>\n";
  out(html);
}

}  // namespace

// Each chart and status word under the name, title and unit of its field in
// the beacon row, in the page's order.
const std::vector<ChartColumn>& chartColumns() {
  using telemetry::Field;
  // Built once, on the first call, from each field's layout; later calls return the same list.
  static const std::vector<ChartColumn> charts = [] {
    std::vector<ChartColumn> list;
    // The order of this list is the order of the charts on the page.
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
    // The status words, in the order of the timeline and the changes table.
    for (const Field field : {Field::ObcFlags, Field::AntennaA, Field::AntennaB}) {
      const telemetry::FieldLayout& layout = telemetry::layoutOf(field);
      list.push_back({layout.name, layout.title});
    }
    return list;
  }();
  return words;
}

// Writes the head and styles, then the heading. Only with beacons do the charts, sections, data,
// library and script follow.
void writeReportPage(const ReportSummary& summary, PageData& data, std::string_view generator,
                     const std::function<void(std::string_view)>& out) {
  std::string title = "KRVL2 telemetry";
  if (!summary.sources.empty()) {
    title += ": " + shortName(summary.sources.front().name);
    // Three sources give "pass.wav and 2 more"; both forms of the word are "more".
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
  // Each asset goes to `out` on its own rather than being joined into one string.
  out(head);
  out(assets::chartLibraryStyle());
  out("\n");
  out(assets::pageStyle());
  out("</style>\n</head>\n<body>\n");
  // The events are worked out once, and the same value goes to the heading, the sections and the
  // JSON, so their counts agree.
  const BeaconEvents events = data.events();
  writeHeading(summary, data, events, out);

  // With no beacon, the body holds only the heading, which says there is nothing to draw.
  if (summary.beacons > 0) {
    out("<noscript><p class=\"failures\">The charts and the table are drawn by the page's script, which this "
        "browser does not run.</p></noscript>\n<main>\n");
    writeFigures(data, out);
    writeSections(summary, data, events, out);
    out("</main>\n");

    std::vector<std::string> sources;
    for (const SourceLine& source : summary.sources) sources.push_back(source.name);
    // A script element of type application/json is not run; it holds the page's data under this
    // id.
    out("<script id=\"krvl2-data\" type=\"application/json\">\n");
    data.writeJson(sources, events, out);
    out("\n</script>\n<script>\n/*! uPlot, the charting library of this page.\n");
    out(assets::chartLibraryLicense());
    out("\n*/\n");
    out(assets::chartLibrary());
    out("\n</script>\n<script>\n");
    // The page's script comes last, after the data element and the library.
    out(assets::pageScript());
    out("</script>\n");
  }
  out("</body>\n</html>\n");
}

}  // namespace krvl2::report
