// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's end of a live session: each beacon printed in the chosen format
// and pushed out at once, so that a terminal or `| tee` shows it the moment
// it arrives; what the session tells goes to standard error. The console is
// live (Console::beginLive): a reader that falls behind costs rows of the
// output, never the session's time, and the summary counts them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/console.h"
#include "formats/frame_format.h"
#include "live/session_sink.h"

namespace krvl2::cli {

class LivePrinter : public live::SessionSink {
 public:
  LivePrinter(Console& console, formats::FrameFormat& format) : console_(console), format_(format) {}

  void begin(const std::string& name) override;
  void beacon(std::int64_t number, std::string_view frame, std::string_view record) override;
  void end(std::int64_t beacons) override;
  void tell(const std::string& subject, const std::string& message) override { console_.tell(subject, message); }
  bool closed() const override { return console_.outputClosed(); }
  std::string summaryNote() override;

 private:
  Console& console_;
  formats::FrameFormat& format_;
  std::string name_;
};

}  // namespace krvl2::cli
