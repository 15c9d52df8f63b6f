// SPDX-License-Identifier: GPL-3.0-or-later
// A network export of received frames as a source of the satellite's frames.
//
// Such an export holds one frame a line: "TIMESTAMP|HEXFRAME", e.g.
// "2017-04-01 04:17:58|82A0A4A69E...", the time of reception in UTC and the
// AX.25 frame without its FCS in hexadecimal. Such a frame has no KISS
// framing, so there is nothing to unescape; it is a frame of the satellite
// when its source callsign begins with KRVL2, as in a capture.
// Its time goes with it as a time-stamp record of the 8-byte form, so that
// every output shows it as it shows a logger's time.
//
// A line that is not of this form is skipped and told about (with its number,
// counted from 1); the lines after it are read. A UTF-8 byte-order mark, blank
// lines and one heading line before the first frame ("time|frame", any text
// that does not begin with a digit) are passed over. A line longer than
// 65,536 characters is skipped, and so is a frame longer than the largest
// frame kept (KissFramer::kLargestFrame bytes), as a capture's is.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "sources/frame_source.h"

namespace krvl2::sources {

// Whether a file that begins with `firstBytes` is such an export: its first
// line that is not blank, or the one after a heading, begins with a date and
// time and has a "|" after it. A .KSS capture begins with a FEND (0xC0) and
// never looks like this.
bool looksLikeNetworkExport(std::string_view firstBytes);

// The first bytes that looksLikeNetworkExport() needs to see: room for a
// heading and blank lines before the first frame.
inline constexpr std::size_t kExportSniffBytes = 4096;

// Whether a file whose first byte is `first` may be such an export: text,
// not a capture's FEND.
bool mayBeNetworkExport(char first);

struct ExportFrame {
  std::int64_t unixMillis = 0;
  std::string frame;  // frame text
};

// One line without its line end: the frame, or why the line is not one.
std::variant<ExportFrame, std::string> readExportLine(std::string_view line);

class NetworkExportReader : public FrameSource {
 public:
  explicit NetworkExportReader(CaptureInput input);

  bool isEmpty() const override { return input_.isEmpty(); }
  bool next() override;
  std::int64_t number() const override { return number_; }
  std::string_view frame() const override { return frame_; }
  std::string_view record() const override { return record_; }
  const std::optional<Failure>& failure() const override { return failure_; }
  std::vector<std::string> takeSkipped() override;
  std::uint64_t size() const override { return input_.size(); }
  std::uint64_t position() const override { return position_; }
  CaptureInput& input() override { return input_; }

  // The frames read ahead wait in memory: an export is a small file.
  void readAhead(const std::function<void(std::uint64_t)>& progress = {}) override;
  std::int64_t satelliteFramesRead() const override { return satelliteFramesRead_; }
  const std::string& firstFrame() const override { return firstFrame_; }

 private:
  struct Frame {
    std::string frame;
    std::int64_t unixMillis = 0;
    std::uint64_t end = 0;  // of its line in the input
  };

  // Reads the next satellite frame of the input into `frame`; false at the
  // end of the input or a failed read.
  bool readFrame(Frame& frame);
  // The next whole line into `line`, without its line end; false at the end
  // of the input or a failed read. A line too long is told about and skipped.
  bool nextLine(std::string_view& line);
  std::string lineTooLong() const;

  CaptureInput input_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::uint64_t readOffset_ = 0;
  bool endOfInput_ = false;
  // A line too long to be a frame is skipped up to its end, unread.
  bool skippingLongLine_ = false;
  std::int64_t lineNumber_ = 0;
  std::uint64_t lineEnd_ = 0;
  // Whether a line other than a blank one was read: a heading comes first.
  bool anyLineRead_ = false;
  std::vector<std::string> skipped_;

  std::deque<Frame> readAhead_;
  std::int64_t satelliteFramesRead_ = 0;
  std::string firstFrame_;

  Frame current_;
  std::int64_t number_ = 0;
  std::string frame_;
  std::string record_;
  std::uint64_t position_ = 0;
  std::optional<Failure> failure_;
};

}  // namespace krvl2::sources
