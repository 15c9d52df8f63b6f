// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/kiss_bytes.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace krvl2 {

namespace {

// Which of the sixteen bytes at `bytes` equal `value`: bit k for byte k. The
// one place that knows the machine's vector instructions.
std::uint32_t matches(const std::uint8_t* bytes, std::uint8_t value) {
#if defined(__SSE2__)
  const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lanes, _mm_set1_epi8(static_cast<char>(value)))));
#else
  std::uint32_t mask = 0;
  for (unsigned k = 0; k < 16; ++k) mask |= static_cast<std::uint32_t>(bytes[k] == value) << k;
  return mask;
#endif
}

}  // namespace

FendScan scanToFend(const std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  bool escapes = false;
  for (; i + 16 <= count; i += 16) {
    const std::uint32_t fends = matches(bytes + i, kKissFend);
    const std::uint32_t fescs = matches(bytes + i, kKissFesc);
    if (fends != 0) {
      // The escapes that count are those before the first 0xC0.
      const std::uint32_t before = (fends & (0 - fends)) - 1;
      return {i + static_cast<std::size_t>(std::countr_zero(fends)), escapes || (fescs & before) != 0};
    }
    escapes = escapes || fescs != 0;
  }
  for (; i < count; ++i) {
    if (bytes[i] == kKissFend) break;
    escapes = escapes || bytes[i] == kKissFesc;
  }
  return {i, escapes};
}

std::uint8_t* unescapeKiss(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out, bool& dropped) {
  dropped = false;
  std::size_t i = 0;
  while (i < count) {
    if (count - i >= 16) {
      // Sixteen bytes copied at once; those from an escape on are written
      // again below.
      const std::uint32_t fescs = matches(bytes + i, kKissFesc);
      const std::size_t plain = fescs == 0 ? 16 : static_cast<std::size_t>(std::countr_zero(fescs));
      std::memcpy(out, bytes + i, 16);
      out += plain;
      i += plain;
      if (plain == 16) continue;
    } else if (bytes[i] != kKissFesc) {
      *out++ = bytes[i++];
      continue;
    }
    const std::uint8_t escaped = i + 1 < count ? bytes[i + 1] : 0;
    if (escaped == kKissTfend) {
      *out++ = kKissFend;
    } else if (escaped == kKissTfesc) {
      *out++ = kKissFesc;
    } else {
      dropped = true;
    }
    i += 2;
  }
  return out;
}

}  // namespace krvl2
