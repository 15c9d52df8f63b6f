// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/network_export_reader.h"

#include <cerrno>
#include <cstring>

#include "capture/frame_text.h"
#include "capture/kiss_framer.h"
#include "sources/utc_time.h"
#include "telemetry/reception_times.h"

namespace krvl2::sources {

namespace {

constexpr std::size_t kBlockSize = std::size_t{1} << 20;
// Far longer than any AX.25 frame in hexadecimal.
constexpr std::size_t kLongestLine = std::size_t{1} << 16;
// UTF-8's byte-order mark, which some programs write at the start of a text.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// The first five characters of the source callsign, shifted left by one bit:
// K, R, V, L, 2 at bytes 8 to 12, as the capture reader tests them.
constexpr std::string_view kSatelliteSource = "96 A4 AC 98 64";

// Spaces and tabs go from both ends, but a CR only from the end.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// A piece of a line quoted in a message, cut when long.
std::string quoted(std::string_view text) {
  // At most 40 characters are quoted; a text that is cut ends with ... inside the closing quote.
  constexpr std::size_t kShown = 40;
  std::string shown(1, '\'');
  shown += text.substr(0, kShown);
  shown += text.size() > kShown ? "...'" : "'";
  return shown;
}

std::string_view withoutByteOrderMark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

bool beginsWithDateAndTime(std::string_view line) {
  // In the shape, d is any digit, ? is a space or T, and any other character must match itself;
  // only these 19 characters are checked, so 2017-04-01T04:17:58Z fits too.
  static constexpr std::string_view kShape = "dddd-dd-dd?dd:dd:dd";
  line = trimmed(line);
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = line[i];
    const bool fits = kShape[i] == 'd' ? c >= '0' && c <= '9' : kShape[i] == '?' ? c == ' ' || c == 'T' : c == kShape[i];
    if (!fits) return false;
  }
  return true;
}

bool isBlankLine(std::string_view line) { return trimmed(line).empty(); }

bool isHeading(std::string_view line) {
  line = trimmed(line);
  if (line.empty() || (line.front() >= '0' && line.front() <= '9')) return false;
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    // Control characters other than tab, DEL and a FEND (0xC0) rule a line out, so a capture's
    // bytes are not taken for a heading.
    if ((byte < 0x20 && c != '\t') || byte == 0x7F || byte == 0xC0) return false;
  }
  return true;
}

}  // namespace

bool mayBeNetworkExport(char first) {
  const auto byte = static_cast<unsigned char>(first);
  // The first byte of the byte-order mark, tab, CR, LF or printable ASCII; a FEND is none of
  // these.
  return byte == static_cast<unsigned char>(kByteOrderMark.front()) || first == '\t' || first == '\r' ||
         first == '\n' || (byte >= 0x20 && byte < 0x7F);
}

bool looksLikeNetworkExport(std::string_view firstBytes) {
  std::string_view rest = withoutByteOrderMark(firstBytes);
  bool headingSeen = false;
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    // The date and time, whatever follows them up to the "|"; the line may
    // go on past the bytes seen.
    if (beginsWithDateAndTime(line)) return line.find('|') != std::string_view::npos;
    // A last line without its newline that holds no date may be a heading cut at the sniff limit,
    // and is not taken as one.
    if (newline == std::string_view::npos) return false;
    rest.remove_prefix(newline + 1);
    if (isBlankLine(line)) continue;
    // One heading at most: time|frame, a blank line, then 2017-04-01 04:17:58|82... is an export,
    // while two headings before the first frame are not.
    if (headingSeen || !isHeading(line)) return false;
    headingSeen = true;
  }
  return false;
}

std::variant<ExportFrame, std::string> readExportLine(std::string_view line) {
  line = trimmed(line);
  const auto bar = line.find('|');
  if (bar == std::string_view::npos) return std::string("no '|' between the time and the frame");
  const std::string_view time = trimmed(line.substr(0, bar));
  const std::string_view hex = trimmed(line.substr(bar + 1));

  ExportFrame result;
  const auto millis = parseUtcTime(time, false);
  if (!millis) return quoted(time) + " is not a UTC time such as 2017-04-01 04:17:58";
  result.unixMillis = *millis;
  if (hex.empty()) return std::string("no frame after the '|'");
  if (hex.size() % 2 != 0) return "the frame has an odd number of hexadecimal digits (" + std::to_string(hex.size()) + ")";
  std::vector<std::uint8_t> bytes(hex.size() / 2);
  // Each pair gives one byte, high digit first, so A4 gives 0xA4; the message quotes the first bad
  // digit of the pair.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigitValue(hex[i]);
    const int low = hexDigitValue(hex[i + 1]);
    if (high < 0 || low < 0) return "the frame holds " + quoted(hex.substr(high < 0 ? i : i + 1, 1)) + ", not a hexadecimal digit";
    bytes[i / 2] = static_cast<std::uint8_t>(high << 4 | low);
  }
  result.frame = frameTextOf(bytes);
  return result;
}

NetworkExportReader::NetworkExportReader(CaptureInput input) : input_(std::move(input)) {}

std::vector<std::string> NetworkExportReader::takeSkipped() {
  std::vector<std::string> skipped;
  skipped.swap(skipped_);
  return skipped;
}

void NetworkExportReader::readAhead(const std::function<void(std::uint64_t)>& progress) {
  Frame frame;
  // Every frame waits in readAhead_, which next() empties before it reads on; progress gets the
  // input offset past the line last read.
  while (readFrame(frame)) {
    readAhead_.push_back(std::move(frame));
    if (progress) progress(lineEnd_);
  }
}

bool NetworkExportReader::next() {
  // Cleared first, so a false return leaves no frame or record from before.
  frame_.clear();
  record_.clear();
  if (!readAhead_.empty()) {
    current_ = std::move(readAhead_.front());
    readAhead_.pop_front();
  } else if (!readFrame(current_)) {
    return false;
  }
  ++number_;
  frame_ = std::move(current_.frame);
  record_ = telemetry::millisecondRecord(current_.unixMillis);
  position_ = current_.end;
  return true;
}

bool NetworkExportReader::readFrame(Frame& frame) {
  std::string_view line;
  while (nextLine(line)) {
    // A byte-order mark counts only at the very start of the input.
    if (lineNumber_ == 1) line = withoutByteOrderMark(line);
    if (isBlankLine(line)) continue;
    if (!anyLineRead_) {
      anyLineRead_ = true;
      // A heading above the frames, such as "time|frame".
      if (!beginsWithDateAndTime(line) && isHeading(line)) continue;
    }
    auto read = readExportLine(line);
    if (const auto* problem = std::get_if<std::string>(&read)) {
      skipped_.push_back("line " + std::to_string(lineNumber_) + ": " + *problem);
      continue;
    }
    auto& exported = std::get<ExportFrame>(read);
    // Frame text has three characters a byte, so bytes 8 to 12 begin at character 21 and end at
    // 35, which the length test makes sure is there; frames of other stations are passed over
    // without a message.
    if (exported.frame.size() < 35 ||
        std::string_view(exported.frame).substr(21, kSatelliteSource.size()) != kSatelliteSource) {
      continue;
    }
    // Three characters of frame text a byte.
    if (exported.frame.size() / 3 > KissFramer::kLargestFrame) {
      // A satellite frame too long to keep, unlike another station's frame, is told about.
      skipped_.push_back("line " + std::to_string(lineNumber_) + ": " + frameTooLongMessage());
      continue;
    }
    // The count and the first frame cover every satellite frame read, whether by readAhead() or by
    // next().
    if (satelliteFramesRead_++ == 0) firstFrame_ = exported.frame;
    frame.frame = std::move(exported.frame);
    frame.unixMillis = exported.unixMillis;
    frame.end = lineEnd_;
    return true;
  }
  return false;
}

bool NetworkExportReader::nextLine(std::string_view& line) {
  for (;;) {
    const char* start = buffer_.data() + begin_;
    const std::size_t held = buffer_.size() - begin_;
    const auto* newline = static_cast<const char*>(std::memchr(start, '\n', held));
    // A last line without a newline is given out only once the input has ended.
    if (newline || (endOfInput_ && held > 0)) {
      const std::size_t length = newline ? static_cast<std::size_t>(newline - start) : held;
      begin_ += length + (newline ? 1 : 0);
      // lineEnd_ becomes the input offset past this line and its newline.
      lineEnd_ += length + (newline ? 1 : 0);
      if (skippingLongLine_) {
        // The rest of a line already told about.
        skippingLongLine_ = false;
        continue;
      }
      ++lineNumber_;
      // The view points into buffer_, which the next call may erase or reallocate, so it must be
      // used before another line is read.
      line = std::string_view(start, length);
      // The same rule wherever the line stood in the blocks read.
      if (line.ends_with('\r')) line.remove_suffix(1);
      // A line found whole but too long is told about here, under its own number.
      if (line.size() > kLongestLine) {
        skipped_.push_back(lineTooLong());
        continue;
      }
      return true;
    }
    if (endOfInput_ || failure_) return false;

    // Bytes already given out are dropped before more are read.
    buffer_.erase(0, begin_);
    begin_ = 0;
    // Without a line end in sight, a line longer than the longest (its CR
    // aside) is skipped up to its end, unread.
    if (buffer_.size() > kLongestLine + 1) {
      if (!skippingLongLine_) {
        // The line is numbered here, as its rest, found later, is skipped before the numbering.
        ++lineNumber_;
        skipped_.push_back(lineTooLong());
        skippingLongLine_ = true;
      }
      lineEnd_ += buffer_.size();
      buffer_.clear();
    }
    const std::size_t kept = buffer_.size();
    buffer_.resize(kept + kBlockSize);
    const long got = input_.read(readOffset_, reinterpret_cast<std::uint8_t*>(buffer_.data()) + kept, kBlockSize);
    // Taken straight after the read, before resize could change it.
    const int error = errno;
    buffer_.resize(kept + static_cast<std::size_t>(got > 0 ? got : 0));
    if (got < 0) {
      failure_ = ioFailure(error);
      return false;
    }
    readOffset_ += static_cast<std::uint64_t>(got);
    // Zero bytes mark the end; the next round gives out an unterminated last line, or returns
    // false.
    if (got == 0) endOfInput_ = true;
  }
}

std::string NetworkExportReader::lineTooLong() const {
  // It quotes lineNumber_, which the caller has already advanced to the long line.
  return "line " + std::to_string(lineNumber_) + ": longer than " + std::to_string(kLongestLine) + " characters";
}

}  // namespace krvl2::sources
