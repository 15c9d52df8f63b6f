// SPDX-License-Identifier: GPL-3.0-or-later
// Where a format writes its text: a file descriptor, in large blocks.
//
// A format prints millions of short rows, so a row is only copied into a
// buffer here, and the buffer written once it fills a block. Writing may fail
// (a full disk, a reader that went away): nothing more is written then, and
// the error number says why, for whoever runs the format to tell.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "capture/copy_bytes.h"

namespace krvl2::formats {

class TextOutput {
 public:
  explicit TextOutput(int fd);
  // Writes what is left.
  virtual ~TextOutput();
  TextOutput(const TextOutput&) = delete;
  TextOutput& operator=(const TextOutput&) = delete;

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
  // Writes what waits in the buffer.
  void flush();

  // Writing failed: nothing more is written, and the error number says why.
  bool outputFailed() const { return outputError_ != 0; }
  int outputError() const { return outputError_; }

 protected:
  // Called before a block is written; a terminal's progress line is wiped
  // here so that the block does not land in it.
  virtual void aboutToWrite() {}
  // Writes a block: 0, or the error number of the failure. By default to the
  // descriptor, waiting as long as it takes; an output may hand it elsewhere.
  virtual int writeBlock(std::string_view block);
  // Writing failed elsewhere (where writeBlock() handed the text to).
  void failOutput(int error) {
    if (outputError_ == 0) outputError_ = error;
  }
  int descriptor() const { return fd_; }

 private:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 16;

  void enlarge(std::size_t count);

  int fd_;
  // Output waiting to be written, written once it fills a block.
  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  int outputError_ = 0;
};

}  // namespace krvl2::formats
