// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/session_wait.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "capture/failure.h"

namespace krvl2::live {

// Negative timeouts become 0 and poll() returns at once. Timeouts longer than 60000 ms are cut to
// 60000, so the call returns as on a timeout and the caller must wait again. max() becomes -1,
// poll()'s wait without end.
void waitForEvents(std::span<pollfd> watched, std::chrono::milliseconds timeout) {
  // A minute at most: long enough that an idle session costs nothing.
  const int milliseconds =
      timeout == std::chrono::milliseconds::max() ? -1 : static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, 60000));
  // EINTR returns normally, so a stop signal is then seen through its descriptor.
  if (::poll(watched.data(), watched.size(), milliseconds) < 0 && errno != EINTR) throw systemFailure(errno);
}

std::string counted(std::int64_t count, const std::string& one, const std::string& many) {
  // Only exactly 1 takes `one`: counted(0, "frame", "frames") gives "0 frames".
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string kindOfFile(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

}  // namespace krvl2::live
