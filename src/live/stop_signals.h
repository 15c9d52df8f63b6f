// Ctrl+C (SIGINT) and SIGTERM as something to wait for beside the input: while
// a StopSignals lives, either signal only makes its descriptor readable, so a
// session stops between two frames and can finish cleanly.
#pragma once

namespace krvl2::live {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once a signal came; for poll().
  int descriptor() const;
  bool requested() const;
};

}  // namespace krvl2::live
