// SPDX-License-Identifier: GPL-3.0-or-later
// Ctrl+C (SIGINT), SIGTERM and SIGHUP (the terminal closed, an SSH session
// dropped) as a stop request: while a StopSignals lives, each of them only
// makes its descriptor readable, so a session stops between two frames and
// can finish cleanly. A SIGHUP that is ignored (nohup) stays ignored. Signals
// are the process's: only a program's entry (its run) makes one.
#pragma once

#include "live/stop_request.h"

namespace krvl2::live {

class StopSignals : public StopRequest {
 public:
  // Throws a Failure when the signals cannot be caught.
  StopSignals();
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  int descriptor() const override;
  bool requested() const override;
};

}  // namespace krvl2::live
