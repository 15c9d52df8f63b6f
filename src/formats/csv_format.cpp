// SPDX-License-Identifier: GPL-3.0-or-later
// RFC 4180 CSV: one header row for the whole run, then one row a satellite
// frame, fields separated by commas, rows ended by CR LF, a field in double
// quotes (its own quotes doubled) when it holds a comma, a quote or a line
// break. Only the capture's path and a text-form reception time can.
#include <cstring>

#include "beacon/calendar.h"
#include "beacon/reception_time.h"
#include "capture/windows1252.h"
#include "formats/frame_format.h"
#include "formats/row_buffer.h"
#include "telemetry/beacon_readings.h"

namespace krvl2::formats {

namespace {

using namespace telemetry;

void appendField(RowBuffer& row, std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    row.append(text);
    return;
  }
  row.append('"');
  for (const char c : text) {
    if (c == '"') row.append('"');
    row.append(c);
  }
  row.append('"');
}

class CsvFormat : public FrameFormat {
 public:
  explicit CsvFormat(TextOutput& output) : output_(output) {
    std::string header = std::string(kCaptureColumn) + "," + kFrameColumn + "," + kReceptionTimeColumn;
    for (const FieldLayout& layout : fieldLayouts()) {
      header += ',';
      header += layout.name;
    }
    header += std::string(",") + kHexColumn + "\r\n";
    output_.print(header);
  }

  void beginCapture(const CaptureInfo& capture) override {
    quotedPath_.clear();
    appendField(quotedPath_, capture.path);
  }

  std::optional<std::string> frame(std::int64_t number, std::string_view frame, std::string_view record) override {
    const BeaconReadings readings(frame);
    row_.clear();
    row_.append(quotedPath_.text());
    char* out = row_.space(24);
    *out++ = ',';
    out = writeDigits(out, static_cast<std::uint64_t>(number));
    *out++ = ',';
    row_.setEnd(out);
    const ReceptionTime time = receptionTimeOf(record);
    if (time.form == ReceptionTime::Form::Milliseconds) {
      row_.setEnd(receptionTimes_.write(row_.space(kIsoUtcCharacters), time.unixMillis, true));
    } else if (time.form == ReceptionTime::Form::Text) {
      appendField(row_, windows1252ToUtf8(time.text));
    }
    const std::string_view hex = hexColumn(frame);
    out = row_.space(kFieldCount * (kExactFieldCharacters + 1) + hex.size() + 3);
    for (const FieldLayout& layout : fieldLayouts()) {
      *out++ = ',';
      out = writeExactField(out, readings, layout.field, onBoardTimes_);
    }
    *out++ = ',';
    std::memcpy(out, hex.data(), hex.size());
    out += hex.size();
    *out++ = '\r';
    *out++ = '\n';
    row_.setEnd(out);
    output_.print(row_.text());
    if (!readings.complete()) return incompleteReason(readings);
    return std::nullopt;
  }

  void endCapture(std::int64_t) override {}

 private:
  TextOutput& output_;
  IsoUtcWriter receptionTimes_;
  IsoUtcWriter onBoardTimes_;
  RowBuffer quotedPath_;
  RowBuffer row_;
};

}  // namespace

std::unique_ptr<FrameFormat> makeCsvFormat(TextOutput& output) { return std::make_unique<CsvFormat>(output); }

}  // namespace krvl2::formats
