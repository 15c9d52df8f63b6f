// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder window's lines as text: the summary lines once, then for every
// frame the lines that the window shows after stepping to it.
//
// The frames are decoded one after the other into one set of lines, as the
// window's selector steps through them from frame 1 upward, so a line that a
// decode does not write (a short frame, a nominal-mode beacon) keeps the text
// and the visibility that the frames before it left, exactly as on screen.
// Each capture starts from the lines of a window that has just opened it.
#include <algorithm>
#include <array>
#include <cstring>

#include "beacon/calcula.h"
#include "beacon/display_lines.h"
#include "beacon/exact_decimal.h"
#include "beacon/summary_lines.h"
#include "capture/decoder_state.h"
#include "capture/frame_text.h"
#include "capture/windows1252.h"
#include "formats/frame_format.h"
#include "formats/visible_text.h"

namespace krvl2::formats {

namespace {

// The order in which a person reads the window's grid: the reception time
// beside the summary, then the two columns of beacon lines row by row.
constexpr std::array<int, 17> kReadingOrder = {20, 6, 21, 7, 3, 9, 8, 10, 13, 11, 12, 14, 15, 16, 17, 18, 19};

// The window's lines right after a capture was opened: their first texts,
// the reception time emptied, Label3 to Label20 shown and Label21 hidden.
class PanelLines : public DisplayLines {
 public:
  PanelLines() {
    for (int label = 1; label <= 21; ++label) texts_[label] = kFirstLineTexts[label];
    texts_[20].clear();
    for (int label = 1; label <= 20; ++label) visible_[label] = true;
    visible_[21] = false;
  }

  void setText(int label, const std::string& text) override { texts_.at(static_cast<std::size_t>(label)) = text; }
  void setVisible(int label, bool visible) override { visible_.at(static_cast<std::size_t>(label)) = visible; }

  const std::string& text(int label) const { return texts_.at(static_cast<std::size_t>(label)); }
  bool visible(int label) const { return visible_.at(static_cast<std::size_t>(label)); }

 private:
  std::array<std::string, 22> texts_;
  std::array<bool, 22> visible_{};
};

// Whether an 8-bit Western text holds a control character: a code below 0x20,
// 0x7F, or one of the five bytes of 0x80..0x9F that stand for the control of
// their own value. Its UTF-8 is then not shown as it is.
bool hasControls(std::string_view windows1252) {
  return std::any_of(windows1252.begin(), windows1252.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 ||
           byte == 0x9D;
  });
}

// How many frames the decoder's lists hold before they are emptied: enough
// that emptying costs nothing, few enough that a capture never piles up.
constexpr std::size_t kFramesKept = 4096;

class PanelFormat : public FrameFormat {
 public:
  PanelFormat(TextOutput& output, const LocaleSettings& locale, bool severalCaptures)
      : output_(output), locale_(locale), severalCaptures_(severalCaptures) {}

  bool needsFrameCount() const override { return true; }

  void beginCapture(const CaptureInfo& capture) override {
    lines_ = PanelLines();
    state_ = DecoderState();
    frameCount_ = capture.frameCount;
    live_ = capture.live;
    if (severalCaptures_) output_.print((firstCapture_ ? "== " : "\n== ") + visibleText(capture.path) + "\n");
    firstCapture_ = false;
    // Frames that arrive one by one have no count and no summary.
    if (live_) return;

    // The summary lines of the open command; a read that fails before the
    // first frame of KRVL2 leaves nothing to sum up.
    if (capture.readFails && capture.frameCount == 0) return;
    if (capture.empty) {
      printLine(capture.path + std::string(kInvalidFileSuffix), false);
    } else if (capture.frameCount == 0) {
      printLine(std::string(kForeignFileLine));
    } else {
      printLine(addressLine(capture.firstFrame));
      printLine(frameCountLine(static_cast<std::int32_t>(capture.frameCount)));
    }
  }

  std::optional<std::string> frame(std::int64_t number, std::string_view frame, std::string_view record) override {
    if (state_.SatelliteFrames.size() >= kFramesKept) {
      state_.SatelliteFrames.clear();
      state_.TimestampRecords.clear();
    }
    state_.SatelliteFrames.append(frame);
    state_.TimestampRecords.append(record);
    state_.SelectedFrame = static_cast<std::int32_t>(state_.SatelliteFrames.size());
    state_.SatelliteFrameCount = state_.SelectedFrame;

    char heading[64] = "frame ";
    char* end = writeDigits(heading + 6, static_cast<std::uint64_t>(number));
    if (!live_) {
      std::memcpy(end, " of ", 4);
      end = writeDigits(end + 4, static_cast<std::uint64_t>(frameCount_));
    }
    output_.printLine({heading, static_cast<std::size_t>(end - heading)});
    calcula(state_, locale_, lines_);
    printVisibleLines();
    return std::nullopt;
  }

  void frameFailed(const std::string& message) override {
    printVisibleLines();
    output_.print(visibleText("error: " + message) + "\n");
  }

  void endCapture(std::int64_t) override {}

 private:
  void printVisibleLines() {
    for (const int label : kReadingOrder) {
      if (lines_.visible(label)) printLine(lines_.text(label));
    }
  }

  // Lines are 8-bit Western texts; the path is already the terminal's. The
  // address line holds the capture's own bytes, shifted. A line of printable
  // seven-bit characters, as most are, reads the same in UTF-8 and needs no
  // escape.
  void printLine(const std::string& text, bool windows1252 = true) {
    if (isPlainText(text)) {
      output_.printLine(text);
    } else if (windows1252 && !hasControls(text)) {
      output_.printLine(windows1252ToUtf8(text));
    } else {
      output_.printLine(visibleText(windows1252 ? windows1252ToUtf8(text) : text));
    }
  }

  TextOutput& output_;
  LocaleSettings locale_;
  bool severalCaptures_;
  bool firstCapture_ = true;
  PanelLines lines_;
  DecoderState state_;
  std::int64_t frameCount_ = 0;
  bool live_ = false;
};

}  // namespace

std::unique_ptr<FrameFormat> makePanelFormat(TextOutput& output, const LocaleSettings& locale, bool severalCaptures) {
  return std::make_unique<PanelFormat>(output, locale, severalCaptures);
}

}  // namespace krvl2::formats
