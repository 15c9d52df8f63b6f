// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/text_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace krvl2::formats {

TextOutput::TextOutput(int fd)
    : fd_(fd), buffer_(std::make_unique_for_overwrite<char[]>(2 * kBlockSize)), capacity_(2 * kBlockSize) {}

// Text still buffered is written out when the object is destroyed.
TextOutput::~TextOutput() { flush(); }

void TextOutput::enlarge(std::size_t count) {
  // The buffer grows to exactly what is needed plus one block.
  const std::size_t capacity = size_ + count + kBlockSize;
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(bigger.get(), buffer_.get(), size_);
  buffer_ = std::move(bigger);
  capacity_ = capacity;
}

void TextOutput::flush() {
  if (size_ == 0) return;
  // After a failed write, outputError_ keeps its errno and later text is dropped unwritten; the
  // buffer is emptied either way.
  if (outputError_ == 0) {
    aboutToWrite();
    outputError_ = writeBlock(std::string_view(buffer_.get(), size_));
  }
  size_ = 0;
}

int TextOutput::writeBlock(std::string_view block) {
  // Short writes continue from where they stopped and EINTR retries; the first other error's errno
  // is returned, or 0 once all is written.
  while (!block.empty()) {
    const auto written = ::write(fd_, block.data(), block.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    block.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace krvl2::formats
