// SPDX-License-Identifier: GPL-3.0-or-later
// What the two live sessions share: waiting for their descriptors, and the
// counts of their summary lines.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace krvl2::live {

// Waits until one of `watched` has an event, or `timeout` passes
// (milliseconds::max(): no timeout). A signal that interrupts the wait ends
// it as a timeout does. Throws the failure of waiting.
void waitForEvents(std::span<pollfd> watched, std::chrono::milliseconds timeout);

// "1 frame", "3 frames".
std::string counted(std::int64_t count, const std::string& one, const std::string& many);

// What a file of type `mode` (st_mode) is, for a message: "a regular file",
// "a directory", "a FIFO", "a character device"...
std::string kindOfFile(mode_t mode);

}  // namespace krvl2::live
