// SPDX-License-Identifier: GPL-3.0-or-later
// A live session: beacons handed to a sink as they arrive, until a stop is
// asked for.
//
// Reception reads a modem's KISS server or a serial line, connects again
// after a drop, stamps every beacon with its reception time and may record
// every frame as a capture; following reads a capture that another program
// is still writing. Either hands the sink exactly what a read of the capture
// afterwards gives, and ends with a summary line told to the sink.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "live/session_sink.h"
#include "live/stop_request.h"

namespace krvl2::live {

struct ReceptionSettings {
  // One of the two: a modem's KISS server (HOST:PORT), or a serial line or
  // pseudo-terminal, at a speed when given.
  std::optional<std::string> kissTcp;
  std::optional<std::string> kissDevice;
  std::optional<int> baud;
  // The capture every frame received is appended to; with `recordDaily`, the
  // folder of one capture a UTC day, named after the day (2026-12-13.kss),
  // the next begun with the first frame after midnight.
  std::optional<std::string> record;
  bool recordDaily = false;
  // The UTC clock that stamps the frames and names the days, in
  // milliseconds since 1970: the system's when not given.
  std::function<std::int64_t()> utcClock;
};

// 0 when stopped; 1 when the input could not be used at all, the record
// could not be written, or the sink closed.
int receive(const ReceptionSettings& settings, SessionSink& sink, const StopRequest& stop);
int follow(const std::string& capturePath, SessionSink& sink, const StopRequest& stop);

}  // namespace krvl2::live
