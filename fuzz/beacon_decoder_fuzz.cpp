// SPDX-License-Identifier: GPL-3.0-or-later
// The decoder on any frames and time-stamp records: the window's lines (the
// decoder writing into the window's labels) and krvl2-dump's panel, which
// prints those lines, must agree line for line, failures included; and where
// a frame holds a field whole, the readings of the table, CSV and JSON must
// say what the window's line says.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "beacon/calcula.h"
#include "beacon/display_lines.h"
#include "beacon/summary_lines.h"
#include "capture/failure.h"
#include "capture/windows1252.h"
#include "formats/frame_format.h"
#include "formats/text_output.h"
#include "formats/visible_text.h"
#include "fuzz_support.h"
#include "telemetry/beacon_readings.h"

namespace krvl2::fuzz {
namespace {

// The window's lines as the window holds them right after opening a capture.
class WindowLines : public DisplayLines {
 public:
  WindowLines() {
    for (int label = 1; label <= 21; ++label) texts[label] = kFirstLineTexts[label];
    texts[20].clear();
    for (int label = 1; label <= 20; ++label) visible[label] = true;
  }
  void setText(int label, const std::string& text) override {
    check(label >= 1 && label <= 21, "a label that does not exist");
    texts[label] = text;
  }
  void setVisible(int label, bool shown) override {
    check(label >= 1 && label <= 21, "a label that does not exist");
    visible[label] = shown;
  }
  std::array<std::string, 22> texts;
  std::array<bool, 22> visible{};
};

// The grid read row by row, as the panel prints it.
constexpr std::array<int, 17> kReadingOrder = {20, 6, 21, 7, 3, 9, 8, 10, 13, 11, 12, 14, 15, 16, 17, 18, 19};

std::string shownLine(const std::string& windows1252) { return formats::visibleText(windows1252ToUtf8(windows1252)) + "\n"; }

// Where the frame holds the field whole, the exact readings agree with the
// window's line.
void checkReadings(const std::string& frame, const WindowLines& lines, bool decoded) {
  const telemetry::BeaconReadings readings(frame);
  if (readings.mode() == telemetry::BeaconMode::Nominal || !decoded) return;
  using telemetry::Field;
  if (readings.has(Field::Sequence)) {
    check(lines.texts[7] == " Sequence number: " + std::to_string(readings.raw(Field::Sequence)), "sequence");
  }
  if (readings.has(Field::TotalCurrent)) {
    check(lines.texts[8] == " EPS total system current: " + std::to_string(readings.raw(Field::TotalCurrent)) + " mA",
          "total current");
  }
  if (readings.has(Field::Rssi)) {
    const bool bad = lines.texts[17] == " TRXUV RX RSSI:  Bad data !";
    check(bad == !readings.rssiInRange(), "signal strength in range");
  }
  if (readings.has(Field::AntennaB)) {
    check(lines.texts[19] == " Side B antenna status: " + readings.hexDigits(Field::AntennaB) + " HEX", "antenna B");
  }
}

}  // namespace
}  // namespace krvl2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krvl2;
  using namespace krvl2::fuzz;
  FuzzedDataProvider input(data, size);
  std::vector<std::string> frames;
  std::vector<std::string> records;
  const int count = input.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < count; ++i) {
    records.push_back(hexText(input.ConsumeRandomLengthString(40)));
    frames.push_back(hexText(input.ConsumeRandomLengthString(80)));
  }
  LocaleSettings locale;
  if (input.ConsumeBool()) {
    locale.shortDateFormat = "dd.MM.yy";
    locale.longTimeFormat = "HH:mm:ss";
    locale.decimalSeparator = ",";
  }

  // The window: each frame decoded in turn, as its selector steps upward.
  DecoderState state;
  for (int i = 0; i < count; ++i) {
    state.SatelliteFrames.append(frames[i]);
    state.TimestampRecords.append(records[i]);
  }
  state.SatelliteFrameCount = count;
  WindowLines window;
  // The summary names the first frame's destination; a frame too short for
  // it (escapes can shorten a satellite frame) fails the open right there,
  // in the window as in the panel.
  std::optional<std::string> summaryFailure;
  std::string expected;
  try {
    expected = shownLine(addressLine(frames[0])) + shownLine(frameCountLine(count));
  } catch (const Failure& f) {
    summaryFailure = f.message();
  }
  for (int i = 0; i < count && !summaryFailure; ++i) {
    state.SelectedFrame = i + 1;
    std::optional<std::string> failure;
    try {
      calcula(state, locale, window);
    } catch (const Failure& f) {
      failure = f.message();
      check(failure->find("is not a valid integer value") != std::string::npos, "unexpected failure " + *failure);
    }
    expected += "frame " + std::to_string(i + 1) + " of " + std::to_string(count) + "\n";
    for (const int label : kReadingOrder) {
      if (window.visible[label]) expected += shownLine(window.texts[label]);
    }
    if (failure) expected += formats::visibleText("error: " + *failure) + "\n";
    checkReadings(frames[i], window, !failure);
  }

  // The panel of krvl2-dump, fed as the tool feeds it.
  static MemoryFile output("");
  output.refill("");
  {
    formats::TextOutput text(output.descriptor());
    auto panel = formats::makePanelFormat(text, locale, false);
    formats::CaptureInfo info;
    info.path = "capture.kss";
    info.frameCount = count;
    info.firstFrame = frames[0];
    try {
      panel->beginCapture(info);
      check(!summaryFailure, "the panel's summary does not fail where the window's does");
    } catch (const Failure& f) {
      check(summaryFailure == f.message(), "the panel's summary fails where the window's does not");
      return 0;
    }
    for (int i = 0; i < count; ++i) {
      try {
        if (panel->frame(i + 1, frames[i], records[i])) fail("the panel reports a problem of its own");
      } catch (const Failure& f) {
        panel->frameFailed(f.message());
      }
    }
    panel->endCapture(count);
  }
  const std::string printed = output.content();
  check(printed == expected, "the panel and the window disagree:\n--- panel\n" + printed + "--- window\n" + expected);
  return 0;
}
