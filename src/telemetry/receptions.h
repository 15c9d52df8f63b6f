// SPDX-License-Identifier: GPL-3.0-or-later
// Where and when a beacon was received: the capture that holds it (each
// capture is what one station's logger recorded) and its reception time. The
// archive keeps every reception of every beacon; the report of an archive
// tells from them which stations heard each beacon.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krvl2::telemetry {

struct Reception {
  std::int64_t capture = 0;  // the capture's id in the archive
  std::optional<std::int64_t> unixMillis;  // the reception time, where it has one in milliseconds
};

// A capture of the archive: its id and the path it was first imported from.
struct CaptureName {
  std::int64_t id = 0;
  std::string path;
};

}  // namespace krvl2::telemetry
