// SPDX-License-Identifier: GPL-3.0-or-later
// Copying the few bytes of a frame or record.
//
// The library's memcpy pays a call and a choice of strategy that cost more
// than copying the eight bytes of a time-stamp record; the reader copies
// millions of such short runs, so runs of up to 32 bytes are copied here in
// place, with overlapping moves of fixed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace krvl2 {

inline void copyBytes(void* to, const void* from, std::size_t count) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (count > 32) {
    std::memcpy(out, in, count);
  } else if (count >= 16) {
    std::memcpy(out, in, 16);
    std::memcpy(out + count - 16, in + count - 16, 16);
  } else if (count >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + count - 8, in + count - 8, 8);
  } else if (count >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + count - 4, in + count - 4, 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i];
  }
}

}  // namespace krvl2
