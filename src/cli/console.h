// SPDX-License-Identifier: GPL-3.0-or-later
// Where the tool writes: its output on standard output (or the -o file), in
// large blocks, and its messages and progress line on standard error.
//
// On a terminal both streams end up in one place, so every message first
// pushes out the output written before it and wipes the progress line: the
// reader sees each error right after the frames that came before it.
//
// During a live session both streams go through a LiveOutput, so that the
// session never waits for their reader; a beacon's row is then printed
// between startRow() and endRow(), and is what is left out when the reader
// falls too far behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cli/live_output.h"
#include "formats/text_output.h"

namespace krvl2::cli {

class Console : public formats::TextOutput {
 public:
  // `showProgress`: whether a progress line may be drawn on `errorFd`, which
  // should then be a terminal.
  Console(int outputFd, int errorFd, bool showProgress);
  ~Console() override;

  // A line on standard error ("krvl2-dump: " is not added), its control
  // characters shown as escapes.
  void report(std::string_view line);
  // "krvl2-dump: SUBJECT: MESSAGE" (a path, a link), or "krvl2-dump: MESSAGE",
  // on standard error, the progress line ended first.
  void tell(std::string_view subject, std::string_view message);
  void tell(std::string_view message);

  // Shows the share `done` of `total` as "krvl2-dump: LABEL: 42%" when the
  // work is large enough to be worth watching; redrawn only when the share
  // changes.
  void progress(std::string_view label, std::uint64_t done, std::uint64_t total);
  void endProgress();

  // Work below this many bytes passes too quickly for a progress line.
  static constexpr std::uint64_t kProgressThreshold = std::uint64_t{16} << 20;

  // From now on, the output (called `outputName` in messages) and the
  // messages are written without the writer ever waiting for their reader.
  void beginLive(const std::string& outputName);
  // One beacon's row: what is printed between the two. The first row left
  // out is said.
  void startRow() { inRow_ = true; }
  void endRow();
  // Writes what waits for the reader, as long as it keeps reading (see
  // LiveOutput::drain); false when some output was left out here. A failed
  // write of the output found on the way counts as outputFailed().
  bool drainLive();
  const std::string& outputName() const { return outputName_; }
  // Rows left out of a live session's output.
  std::int64_t rowsLeftOut() const { return live_ ? live_->rowsLeftOut() : 0; }
  // The output failed, also where a live session's writer found it.
  bool outputClosed() const { return outputFailed() || (live_ && live_->outputError() != 0); }

 private:
  // Output to a terminal wipes the progress line first; it is drawn again at
  // the next share.
  void aboutToWrite() override;
  int writeBlock(std::string_view block) override;
  void writeAll(int fd, std::string_view text);
  void clearProgressLine();

  std::unique_ptr<LiveOutput> live_;
  std::string outputName_;
  bool inRow_ = false;
  bool saidRowsLeftOut_ = false;
  int errorFd_;
  bool showProgress_;
  bool outputIsTerminal_;
  bool progressShown_ = false;
  int lastPercent_ = -1;
  std::string progressLabel_;
};

}  // namespace krvl2::cli
