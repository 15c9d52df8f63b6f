// SPDX-License-Identifier: GPL-3.0-or-later
// What ends a live session: a descriptor that becomes readable once the stop
// is asked for, so that the session waits for it beside its input and stops
// between two frames. krvl2-dump asks with Ctrl+C, SIGTERM or SIGHUP
// (StopSignals).
#pragma once

namespace krvl2::live {

class StopRequest {
 public:
  virtual ~StopRequest() = default;
  // For poll(): readable once the stop is asked for.
  virtual int descriptor() const = 0;
  virtual bool requested() const = 0;
};

}  // namespace krvl2::live
