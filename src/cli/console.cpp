// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/console.h"

#include <unistd.h>

#include <cerrno>

#include "formats/visible_text.h"

namespace krvl2::cli {

namespace {

constexpr std::string_view kPrefix = "krvl2-dump: ";

}  // namespace

Console::Console(int outputFd, int errorFd, bool showProgress)
    : formats::TextOutput(outputFd),
      errorFd_(errorFd),
      showProgress_(showProgress),
      outputIsTerminal_(::isatty(outputFd) == 1) {}

// The progress line is wiped before the last output is flushed, so the two never mix on one
// terminal line; then whatever a live session still holds is written out.
Console::~Console() {
  endProgress();
  flush();
  drainLive();
}

void Console::beginLive(const std::string& outputName) {
  flush();
  outputName_ = outputName;
  // Flushing first sends the output buffered so far straight to the descriptor, ahead of anything
  // the live writer queues after it.
  live_ = std::make_unique<LiveOutput>(descriptor(), errorFd_);
}

int Console::writeBlock(std::string_view block) {
  if (!live_) return formats::TextOutput::writeBlock(block);
  // `inRow_` marks the block as part of a beacon's row, which the live writer may leave out when
  // the reader lags.
  live_->write(LiveOutput::Stream::Output, block, inRow_);
  return live_->outputError();
}

void Console::endRow() {
  flush();
  inRow_ = false;
  // `saidRowsLeftOut_` makes this message appear once per session; shifting the byte bound right
  // by 20 gives it in whole MiB.
  if (live_ && !saidRowsLeftOut_ && live_->rowsLeftOut() > 0) {
    saidRowsLeftOut_ = true;
    tell(outputName_, "not read fast enough; rows are left out of it while " +
                          std::to_string(LiveOutput::kBound >> 20) + " MiB wait unread (the summary counts them)");
  }
}

bool Console::drainLive() {
  if (!live_) return true;
  flush();
  const bool whole = live_->drain();
  // Recording the live writer's error here lets outputFailed() and finishOutput() see it.
  if (live_->outputError() != 0) failOutput(live_->outputError());
  return whole;
}

void Console::aboutToWrite() {
  if (!progressShown_ || !outputIsTerminal_) return;
  clearProgressLine();
  // Resetting `lastPercent_` makes the next progress() call redraw the line even at an unchanged
  // share.
  lastPercent_ = -1;
}

void Console::report(std::string_view line) {
  // The pending output goes out first, so each message lands after the frames written before it.
  flush();
  clearProgressLine();
  std::string text = formats::visibleText(line);
  text += '\n';
  writeAll(errorFd_, text);
  lastPercent_ = -1;
}

void Console::tell(std::string_view subject, std::string_view message) {
  endProgress();
  report(std::string(kPrefix) + std::string(subject) + ": " + std::string(message));
}

void Console::tell(std::string_view message) {
  endProgress();
  report(std::string(kPrefix) + std::string(message));
}

void Console::progress(std::string_view label, std::uint64_t done, std::uint64_t total) {
  if (!showProgress_ || total < kProgressThreshold) return;
  // Example: 8 MiB done of 32 MiB gives 25; any `done` at or past `total` shows 100.
  const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
  if (percent == lastPercent_ && label == progressLabel_) return;
  lastPercent_ = percent;
  progressLabel_ = label;
  const std::string shownLabel = formats::visibleText(label);
  // Back to the start of the line and wipe it, so that a shorter line leaves
  // nothing of a longer one behind.
  writeAll(errorFd_, "\r\033[Kkrvl2-dump: " + shownLabel + ": " + std::to_string(percent) + "%");
  progressShown_ = true;
}

void Console::endProgress() {
  clearProgressLine();
  lastPercent_ = -1;
  progressLabel_.clear();
}

void Console::clearProgressLine() {
  if (!progressShown_) return;
  writeAll(errorFd_, "\r\033[K");
  progressShown_ = false;
}

void Console::writeAll(int fd, std::string_view text) {
  if (live_) {
    // Messages pass `false` for the row flag, so they are never what gets left out.
    live_->write(fd == errorFd_ ? LiveOutput::Stream::Error : LiveOutput::Stream::Output, text, false);
    return;
  }
  while (!text.empty()) {
    const auto written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      // A write interrupted by a signal is retried; any other error drops the rest of the text.
      if (errno == EINTR) continue;
      return;  // nowhere left to tell
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace krvl2::cli
