// SPDX-License-Identifier: GPL-3.0-or-later
// The KISS framing and escape bytes, and their search in runs of data,
// sixteen bytes at a time.
//
// The readers look at every byte of a capture for the closing FEND (0xC0) and
// the escape (0xDB); doing it a vector at a time, with no call per run, keeps
// them near the speed of reading the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krvl2 {

// FEND opens and closes a frame; inside one, FESC TFEND stands for a FEND of
// the data and FESC TFESC for a FESC.
inline constexpr std::uint8_t kKissFend = 0xC0;
inline constexpr std::uint8_t kKissFesc = 0xDB;
inline constexpr std::uint8_t kKissTfend = 0xDC;
inline constexpr std::uint8_t kKissTfesc = 0xDD;
// The command byte of a logger's time-stamp record (command 9, port 0).
inline constexpr std::uint8_t kTimestampCommand = 0x09;

// Where the next 0xC0 stands among `count` bytes (count when none does), and
// whether a 0xDB stands before it.
struct FendScan {
  std::size_t length;
  bool escapes;
};
FendScan scanToFend(const std::uint8_t* bytes, std::size_t count);

// Unescapes `count` bytes to `out`, which has room for count + 16, and gives
// the end of what it wrote: DB DC is C0, DB DD is DB, and DB with any other
// byte after it, or none, is dropped with that byte (`dropped` tells whether
// one was). This is what UnescapeFrame does on the frame's text.
std::uint8_t* unescapeKiss(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out, bool& dropped);

}  // namespace krvl2
