// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fifo_feeder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <stdexcept>

namespace krvl2::testing {

FifoFeeder::FifoFeeder(const std::string& path, Bytes bytes, std::size_t largestPiece, unsigned seed) : path_(path) {
  // A reader that leaves early must not end the tests by SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path);
  writer_ = std::thread([path, bytes = std::move(bytes), largestPiece, seed, done = done_] {
    struct Done {
      std::shared_ptr<std::atomic<bool>> flag;
      ~Done() { *flag = true; }
    } markDone{done};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::mt19937 random(seed);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const std::size_t piece = std::min<std::size_t>(bytes.size() - done, 1 + random() % largestPiece);
      const auto wrote = ::write(fd, bytes.data() + done, piece);
      if (wrote <= 0) break;  // the reader went away
      done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
  });
}

FifoFeeder::~FifoFeeder() {
  // A reader that never came, or left early, would leave the writer waiting:
  // take what it still writes.
  const int drain = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  while (!*done_) {
    char sink[4096];
    if (drain < 0 || ::read(drain, sink, sizeof sink) <= 0) ::poll(nullptr, 0, 2);
  }
  writer_.join();
  if (drain >= 0) ::close(drain);
  ::unlink(path_.c_str());
}

}  // namespace krvl2::testing
