#include "cli/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/visible_text.h"

namespace krvl2::cli {

Console::Console(int outputFd, int errorFd, bool showProgress)
    : outputFd_(outputFd),
      errorFd_(errorFd),
      showProgress_(showProgress),
      outputIsTerminal_(::isatty(outputFd) == 1),
      buffer_(std::make_unique_for_overwrite<char[]>(2 * kBlockSize)),
      capacity_(2 * kBlockSize) {}

Console::~Console() {
  endProgress();
  flush();
}

void Console::enlarge(std::size_t count) {
  const std::size_t capacity = size_ + count + kBlockSize;
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(bigger.get(), buffer_.get(), size_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

void Console::flush() {
  if (size_ == 0) return;
  if (outputError_ == 0) {
    const bool redraw = progressShown_ && outputIsTerminal_;
    if (redraw) clearProgressLine();
    std::string_view rest(buffer_.get(), size_);
    while (!rest.empty()) {
      const auto written = ::write(outputFd_, rest.data(), rest.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        outputError_ = errno;
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (redraw) lastPercent_ = -1;
  }
  size_ = 0;
}

void Console::report(std::string_view line) {
  flush();
  clearProgressLine();
  std::string text = visibleText(line);
  text += '\n';
  writeAll(errorFd_, text);
  lastPercent_ = -1;
}

void Console::progress(std::string_view label, std::uint64_t done, std::uint64_t total) {
  if (!showProgress_ || total < kProgressThreshold) return;
  const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
  if (percent == lastPercent_ && label == progressLabel_) return;
  lastPercent_ = percent;
  progressLabel_ = label;
  const std::string shownLabel = visibleText(label);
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
  while (!text.empty()) {
    const auto written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to tell
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace krvl2::cli
