// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/row_buffer.h"

#include <algorithm>
#include <cstring>

namespace krvl2::formats {

void RowBuffer::enlarge(std::size_t count) {
  // The buffer grows to the larger of double its capacity or 1024 beyond what is needed: from
  // empty, a count of 20 gives 1044.
  const std::size_t capacity = std::max(2 * capacity_, size_ + count + 1024);
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
  data_ = std::move(bigger);
  capacity_ = capacity;
}

}  // namespace krvl2::formats
