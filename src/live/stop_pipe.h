// SPDX-License-Identifier: GPL-3.0-or-later
// A stop asked for by a call rather than a signal: a window that ends its
// session on closing, a test. ask() may come from any thread, any number of
// times; the session sees it at its next wait, between two frames.
#pragma once

#include <atomic>

#include "live/stop_request.h"

namespace krvl2::live {

class StopPipe : public StopRequest {
 public:
  // Throws a Failure when the pipe cannot be made.
  StopPipe();
  ~StopPipe() override;
  StopPipe(const StopPipe&) = delete;
  StopPipe& operator=(const StopPipe&) = delete;

  void ask();

  int descriptor() const override { return fds_[0]; }
  bool requested() const override { return asked_; }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<bool> asked_{false};
};

}  // namespace krvl2::live
