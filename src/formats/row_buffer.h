// SPDX-License-Identifier: GPL-3.0-or-later
// A row of output being written in place: the machine formats write numbers
// and times straight into it (ExactDecimal::writeExactText, IsoUtcWriter),
// without a temporary text for each of the millions of values they print.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "capture/copy_bytes.h"

namespace krvl2::formats {

// A row being written, whose memory is kept from one row to the next.
class RowBuffer {
 public:
  void clear() { size_ = 0; }
  // Room for `count` more characters at the end; say where the written part
  // ends with setEnd().
  char* space(std::size_t count) {
    if (capacity_ - size_ < count) enlarge(count);
    return data_.get() + size_;
  }
  void setEnd(const char* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  void append(std::string_view text) {
    char* const out = space(text.size());
    copyBytes(out, text.data(), text.size());
    size_ += text.size();
  }
  void append(char c) {
    *space(1) = c;
    ++size_;
  }
  std::string_view text() const { return {data_.get(), size_}; }

 private:
  void enlarge(std::size_t count);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace krvl2::formats
