// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "capture/failure.h"

namespace krvl2::live {

namespace {

// The one self-pipe of the process: a signal handler can only reach a global.
int signalPipe[2] = {-1, -1};

// The handler only writes one byte to the nonblocking pipe. When the pipe is full, the byte is
// dropped instead of blocking, and the read end stays readable. errno is restored so the
// interrupted code sees its own.
extern "C" void onStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

// These are the dispositions found on construction, which the destructor puts back.
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};
struct sigaction previousHangUp {};

}  // namespace

StopSignals::StopSignals() {
  // The pipe exists before any handler is installed, so an early signal already has a write end.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw systemFailure(errno);
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  // sa_flags stays zero from the value-initialised struct, so SA_RESTART is not set.
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, &previousInterrupt);
  ::sigaction(SIGTERM, &action, &previousTerminate);
  ::sigaction(SIGHUP, nullptr, &previousHangUp);
  // SIGHUP's disposition is only queried first and is replaced only when not ignored.
  if (previousHangUp.sa_handler != SIG_IGN) ::sigaction(SIGHUP, &action, nullptr);
}

StopSignals::~StopSignals() {
  ::sigaction(SIGINT, &previousInterrupt, nullptr);
  ::sigaction(SIGTERM, &previousTerminate, nullptr);
  ::sigaction(SIGHUP, &previousHangUp, nullptr);
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

int StopSignals::descriptor() const { return signalPipe[0]; }

// This polls without reading the byte, so once a signal came it stays true.
bool StopSignals::requested() const {
  pollfd check{signalPipe[0], POLLIN, 0};
  return ::poll(&check, 1, 0) == 1;
}

}  // namespace krvl2::live
