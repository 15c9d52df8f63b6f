// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/stop_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "capture/failure.h"

namespace krvl2::live {

StopPipe::StopPipe() {
  if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) throw systemFailure(errno);
}

StopPipe::~StopPipe() {
  ::close(fds_[0]);
  ::close(fds_[1]);
}

void StopPipe::ask() {
  if (asked_.exchange(true)) return;
  // One byte keeps the read end readable for good: nobody reads it.
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(fds_[1], &byte, 1);
}

}  // namespace krvl2::live
