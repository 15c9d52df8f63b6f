// Where the tool writes: its output on standard output, in large blocks, and
// its messages and progress line on standard error.
//
// On a terminal both streams end up in one place, so every message first
// pushes out the output written before it and wipes the progress line: the
// reader sees each error right after the frames that came before it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "capture/copy_bytes.h"

namespace krvl2::cli {

class Console {
 public:
  // `showProgress`: whether a progress line may be drawn on `errorFd`, which
  // should then be a terminal.
  Console(int outputFd, int errorFd, bool showProgress);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void print(std::string_view text) {
    if (capacity_ - size_ < text.size()) enlarge(text.size());
    copyBytes(buffer_.get() + size_, text.data(), text.size());
    size_ += text.size();
    if (size_ >= kBlockSize) flush();
  }
  // The text and a line end.
  void printLine(std::string_view text) {
    if (capacity_ - size_ <= text.size()) enlarge(text.size() + 1);
    copyBytes(buffer_.get() + size_, text.data(), text.size());
    size_ += text.size();
    buffer_[size_++] = '\n';
    if (size_ >= kBlockSize) flush();
  }
  void flush();

  // A line on standard error ("krvl2-dump: " is not added), its control
  // characters shown as escapes.
  void report(std::string_view line);

  // Shows the share `done` of `total` as "krvl2-dump: LABEL: 42%" when the
  // work is large enough to be worth watching; redrawn only when the share
  // changes.
  void progress(std::string_view label, std::uint64_t done, std::uint64_t total);
  void endProgress();

  // Writing the output failed (a full disk, a closed pipe): nothing more is
  // written, and the error number says why.
  bool outputFailed() const { return outputError_ != 0; }
  int outputError() const { return outputError_; }

  // Work below this many bytes passes too quickly for a progress line.
  static constexpr std::uint64_t kProgressThreshold = std::uint64_t{16} << 20;

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 16;

  void enlarge(std::size_t count);
  void writeAll(int fd, std::string_view text);
  void clearProgressLine();

  int outputFd_;
  int errorFd_;
  bool showProgress_;
  bool outputIsTerminal_;
  // Output waiting to be written, written once it fills a block.
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  int outputError_ = 0;
  bool progressShown_ = false;
  int lastPercent_ = -1;
  std::string progressLabel_;
};

}  // namespace krvl2::cli
