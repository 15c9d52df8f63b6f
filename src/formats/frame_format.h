// SPDX-License-Identifier: GPL-3.0-or-later
// The ways the satellite's beacons are printed: CSV, JSON Lines, the table,
// the panel of the window's lines, and the HTML report.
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
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/locale_settings.h"
#include "formats/text_output.h"
#include "report/reading_limits.h"
#include "telemetry/receptions.h"

namespace krvl2::formats {

struct CaptureInfo {
  std::string path;  // as the user gave it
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

  // Reading an archive, for a format that tells where each beacon was heard:
  // the archive's captures before the first beacon, and before each beacon
  // the capture of its first reception and all its receptions.
  virtual bool wantsReceptions() const { return false; }
  virtual void archiveCaptures(const std::vector<telemetry::CaptureName>& /*captures*/) {}
  virtual void heardBy(std::int64_t /*firstCapture*/, std::span<const telemetry::Reception> /*receptions*/) {}
};

// Prints frame `number` in `format`: nothing when it was decoded in full,
// otherwise why not ("frame 3: only 40 of the beacon's 52 bytes"), once the
// format has shown the failure as it shows one.
std::optional<std::string> printFrame(FrameFormat& format, std::int64_t number, std::string_view frame,
                                      std::string_view record);

// `severalCaptures`: whether more than one capture is printed in this run, so
// that the output must tell them apart. `generator` names the program in the
// report's page.
std::unique_ptr<FrameFormat> makeCsvFormat(TextOutput& output);
std::unique_ptr<FrameFormat> makeJsonFormat(TextOutput& output);
std::unique_ptr<FrameFormat> makeTableFormat(TextOutput& output, const LocaleSettings& locale);
std::unique_ptr<FrameFormat> makePanelFormat(TextOutput& output, const LocaleSettings& locale, bool severalCaptures);
// The report marks the beacons outside `limits` (--limits); of an archive
// (`fromArchive`), it tells where each beacon was heard.
std::unique_ptr<FrameFormat> makeHtmlFormat(TextOutput& output, const std::string& generator,
                                            report::ReadingLimits limits, bool fromArchive);

// --- shared by the formats ----------------------------------------------

// A frame text without its trailing blank.
std::string_view hexColumn(std::string_view frame);

}  // namespace krvl2::formats
