// SPDX-License-Identifier: GPL-3.0-or-later
// JSON Lines: one object a satellite frame, with the names and values of the
// CSV columns; numbers as JSON numbers, fields without a value as null.
#include <array>
#include <cstring>

#include "beacon/calendar.h"
#include "beacon/reception_time.h"
#include "capture/windows1252.h"
#include "formats/frame_format.h"
#include "formats/row_buffer.h"
#include "telemetry/beacon_readings.h"
#include "text/utf8.h"

namespace krvl2::formats {

namespace {

using namespace telemetry;

// A JSON string. Paths are bytes: what is not UTF-8 in them becomes U+FFFD,
// so that every line stays valid JSON.
void appendString(RowBuffer& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out.append('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        out.append('\\');
        out.append(static_cast<char>(byte));
      } else if (byte < 0x20 || byte == 0x7F) {
        out.append("\\u00");
        out.append(kDigits[byte >> 4]);
        out.append(kDigits[byte & 0x0F]);
      } else {
        out.append(static_cast<char>(byte));
      }
      ++i;
      continue;
    }
    char32_t code = 0;
    // A byte from 0x80 up is copied together with its whole sequence when utf8SequenceLength finds
    // a sequence starting here; a length of 0 means none does.
    const std::size_t length = utf8SequenceLength(text.substr(i), code);
    if (length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // The UTF-8 of U+FFFD stands for this one byte, and the scan goes on at the next byte, so a
      // run of bad bytes gives one U+FFFD each.
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  out.append('"');
}

class JsonFormat : public FrameFormat {
 public:
  // The key text of each field, comma and colon included, is built once and indexed by the field's
  // value, so frame() only appends it.
  explicit JsonFormat(TextOutput& output) : output_(output) {
    for (const FieldLayout& layout : fieldLayouts()) {
      names_[static_cast<std::size_t>(layout.field)] = std::string(",\"") + layout.name + "\":";
    }
  }

  void beginCapture(const CaptureInfo& capture) override {
    line_.clear();
    line_.append(std::string("{\"") + kCaptureColumn + "\":");
    appendString(line_, capture.path);
    line_.append(std::string(",\"") + kFrameColumn + "\":");
    // The opening up to the frame key is kept for every frame of this capture, so beginCapture
    // must run before frame().
    lineStart_ = std::string(line_.text());
  }

  std::optional<std::string> frame(std::int64_t number, std::string_view frame, std::string_view record) override {
    const BeaconReadings readings(frame);
    line_.clear();
    line_.append(lineStart_);
    // Twenty characters hold the longest decimal of a 64-bit unsigned number.
    char* out = writeDigits(line_.space(20), static_cast<std::uint64_t>(number));
    line_.setEnd(out);
    line_.append(receptionTimeName_);
    const ReceptionTime time = receptionTimeOf(record);
    if (time.form == ReceptionTime::Form::Milliseconds) {
      out = line_.space(kIsoUtcCharacters + 2);
      *out++ = '"';
      out = receptionTimes_.write(out, time.unixMillis, true);
      *out++ = '"';
      line_.setEnd(out);
    } else if (time.form == ReceptionTime::Form::Text) {
      // A text-form reception time is converted from Windows-1252 to UTF-8 and then escaped like
      // the path.
      appendString(line_, windows1252ToUtf8(time.text));
    } else {
      line_.append("null");
    }
    for (const FieldLayout& layout : fieldLayouts()) {
      line_.append(names_[static_cast<std::size_t>(layout.field)]);
      // Numeric fields are written as bare JSON numbers, and every other field is written as a
      // JSON string.
      const bool quoted = !isNumericField(layout.field);
      out = line_.space(kExactFieldCharacters + 2);
      // A quoted value is written one character in, which leaves room for its opening quote at
      // out.
      char* const value = out + (quoted ? 1 : 0);
      char* const end = writeExactField(value, readings, layout.field, onBoardTimes_);
      // An empty value writes null from out, over the place kept for the quote.
      if (end == value) {
        std::memcpy(out, "null", 4);
        out += 4;
      } else if (quoted) {
        *out = '"';
        out = end;
        *out++ = '"';
      } else {
        out = end;
      }
      line_.setEnd(out);
    }
    line_.append(hexName_);
    // hexName_ has already opened the quote; the three extra characters are the closing quote, the
    // brace and the line end.
    const std::string_view hex = hexColumn(frame);
    out = line_.space(hex.size() + 3);
    std::memcpy(out, hex.data(), hex.size());
    out += hex.size();
    *out++ = '"';
    *out++ = '}';
    *out++ = '\n';
    line_.setEnd(out);
    output_.print(line_.text());
    // The line is printed even for incomplete readings; the reason is handed back to the caller.
    if (!readings.complete()) return incompleteReason(readings);
    return std::nullopt;
  }

  void endCapture(std::int64_t) override {}

 private:
  TextOutput& output_;
  IsoUtcWriter receptionTimes_;
  IsoUtcWriter onBoardTimes_;
  std::array<std::string, kFieldCount> names_;
  const std::string receptionTimeName_ = std::string(",\"") + kReceptionTimeColumn + "\":";
  const std::string hexName_ = std::string(",\"") + kHexColumn + "\":\"";
  std::string lineStart_;
  RowBuffer line_;
};

}  // namespace

std::unique_ptr<FrameFormat> makeJsonFormat(TextOutput& output) { return std::make_unique<JsonFormat>(output); }

}  // namespace krvl2::formats
