// The ways krvl2-dump prints a capture's satellite frames.
//
// A format sees one capture at a time and its frames one by one, in order,
// each with its time-stamp record; nothing of a frame is kept once the next
// one arrives (the panel keeps the window's lines, as the window does). The
// HTML report is the exception: it keeps every frame's values, on disk, and
// writes its page once the last capture has been read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "beacon/locale_settings.h"
#include "cli/console.h"
#include "cli/options.h"

namespace krvl2::cli {

struct CaptureInfo {
  std::string path;  // as given on the command line
  bool empty = false;  // a file of 0 bytes
  std::uint64_t size = 0;  // bytes, where known beforehand; 0 otherwise
  // Only for a format that needsFrameCount(): the number of satellite frames
  // and the first of them (read before the frames are handed out).
  std::int64_t frameCount = 0;
  std::string firstFrame;
  // Only with the frame count: the capture cannot be read to its end.
  bool readFails = false;
  // Frames as they arrive: their count is not known beforehand.
  bool live = false;
};

class FrameFormat {
 public:
  virtual ~FrameFormat() = default;

  // Whether beginCapture() needs the frame count and the first frame, which
  // costs an extra pass over the file.
  virtual bool needsFrameCount() const { return false; }

  virtual void beginCapture(const CaptureInfo& capture) = 0;

  // Prints frame `number` (from 1). Returns why the frame could not be
  // decoded in full, having printed what it could; throws a decode failure
  // that frameFailed() then finishes.
  virtual std::optional<std::string> frame(std::int64_t number, std::string_view frame, std::string_view record) = 0;

  // The decode of the last frame failed with `message`.
  virtual void frameFailed(const std::string& /*message*/) {}

  // The capture could not be read past its last frame printed, for `message`;
  // endCapture() follows.
  virtual void readFailed(const std::string& /*message*/) {}

  // After the last frame of the capture, or after it failed to read further.
  virtual void endCapture(std::int64_t framesPrinted) = 0;

  // The capture `path` could not be opened, for `message`; it gets no
  // beginCapture().
  virtual void openFailed(const std::string& /*path*/, const std::string& /*message*/) {}

  // After the last capture of the run. Throws a Failure when what it still
  // has to print cannot be made.
  virtual void endRun() {}
};

// `severalCaptures`: whether more than one capture is printed in this run, so
// that the output must tell them apart.
std::unique_ptr<FrameFormat> makeCsvFormat(Console& console);
std::unique_ptr<FrameFormat> makeJsonFormat(Console& console);
std::unique_ptr<FrameFormat> makeTableFormat(Console& console, const LocaleSettings& locale);
std::unique_ptr<FrameFormat> makePanelFormat(Console& console, const LocaleSettings& locale, bool severalCaptures);
std::unique_ptr<FrameFormat> makeHtmlFormat(Console& console, const LocaleSettings& locale);

// --- shared by the formats ----------------------------------------------

// The reception time of a record in ISO 8601 UTC ("2019-01-01T09:59:44.123Z")
// for the 8-byte form, the record's own 27 characters (UTF-8) for the text
// form, nothing when the record carries none.
std::optional<std::string> receptionTimeText(std::string_view record);

// The 8-byte time-stamp record of a time, as a logger writes it: 00 00, then
// the milliseconds since 1970 in 48 bits, big-endian.
std::string millisecondRecord(std::int64_t unixMillis);

// A frame text without its trailing blank.
std::string_view hexColumn(std::string_view frame);

}  // namespace krvl2::cli
