// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/live_output.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace krvl2::cli {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

LiveOutput::Writable LiveOutput::nonBlocking(int fd) {
  struct stat info {};
  // A file on a disk takes what is written without waiting for a reader.
  if (::fstat(fd, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return {fd, false, -1};
  // A description of our own, which alone is made non-blocking.
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  const int reopened = ::open(own.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reopened >= 0) return {reopened, true, -1};
  // A socket cannot be opened anew: it is made non-blocking in place, and
  // blocking again at the end.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    return {fd, false, flags};
  }
  return {fd, false, -1};
}

void LiveOutput::release(const Writable& writable) {
  if (writable.owned) ::close(writable.fd);
  if (writable.restoreFlags >= 0) ::fcntl(writable.fd, F_SETFL, writable.restoreFlags);
}

LiveOutput::LiveOutput(int outputFd, int errorFd) : output_(nonBlocking(outputFd)), error_(nonBlocking(errorFd)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  lastProgress_ = Clock::now();
  writer_ = std::thread([this] { writeInOrder(); });
}

LiveOutput::~LiveOutput() {
  {
    std::unique_lock lock(mutex_);
    if (!stopped_) abandon(lock);
  }
  release(output_);
  release(error_);
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

bool LiveOutput::write(Stream stream, std::string_view text, bool row) {
  if (text.empty()) return true;
  std::unique_lock lock(mutex_);
  if (!stopped_) {
    if (row && pendingBytes_ > 0 && pendingBytes_ + text.size() > kBound) {
      ++rowsLeftOut_;
      return false;
    }
    // Anything else waits for room while the reader takes some: messages
    // are few, and what is written after a session (a report) may be large.
    const auto start = Clock::now();
    while (!stopped_ && pendingBytes_ > 0 && pendingBytes_ + text.size() > 2 * kBound) {
      const auto deadline = std::max(lastProgress_, start) + kLongestStall;
      if (Clock::now() >= deadline) {
        abandon(lock);
        break;
      }
      progress_.wait_until(lock, deadline);
    }
  }
  if (stopped_) {
    lock.unlock();
    const std::size_t written = writeNow(stream, text);
    if (written == text.size()) return true;
    lock.lock();
    if (row) {
      ++rowsLeftOut_;
      return false;
    }
    if (stream == Stream::Output) outputLeftOut_ = true;
    return true;
  }
  waitingFor(stream).items.push_back(Item{nextSequence_++, std::string(text), row});
  pendingBytes_ += text.size();
  if (polling_) wakeWriter();
  lock.unlock();
  waiting_.notify_one();
  return true;
}

bool LiveOutput::drain() {
  std::unique_lock lock(mutex_);
  if (!stopped_) {
    const auto start = Clock::now();
    while (pendingBytes_ > 0) {
      const auto deadline = std::min(std::max(lastProgress_, start) + kLongestStall, start + kLongestDrain);
      if (Clock::now() >= deadline) {
        abandon(lock);
        break;
      }
      progress_.wait_until(lock, deadline);
    }
  }
  return !outputLeftOut_;
}

std::int64_t LiveOutput::rowsLeftOut() const {
  const std::lock_guard lock(mutex_);
  return rowsLeftOut_;
}

void LiveOutput::wakeWriter() {
  if (wake_[1] < 0) return;
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(wake_[1], &byte, 1);
}

void LiveOutput::abandon(std::unique_lock<std::mutex>& lock) {
  stopping_ = true;
  wakeWriter();
  lock.unlock();
  waiting_.notify_all();
  if (writer_.joinable()) writer_.join();
  lock.lock();
  stopped_ = true;
  for (const Item& item : outputWaiting_.items) {
    if (item.row) {
      ++rowsLeftOut_;
    } else {
      outputLeftOut_ = true;
    }
  }
  outputWaiting_ = {};
  errorWaiting_ = {};
  pendingBytes_ = 0;
  progress_.notify_all();
}

void LiveOutput::writeInOrder() {
  std::unique_lock lock(mutex_);
  for (;;) {
    waiting_.wait(lock, [&] { return stopping_ || pendingBytes_ > 0; });
    if (stopping_) return;
    // The stream whose first item came first goes first, unless its reader
    // takes nothing now.
    const auto& outputs = outputWaiting_.items;
    const auto& errors = errorWaiting_.items;
    Stream first = Stream::Output;
    if (outputs.empty() || (!errors.empty() && errors.front().sequence < outputs.front().sequence)) first = Stream::Error;
    const Stream second = first == Stream::Output ? Stream::Error : Stream::Output;
    if (writeFirst(first, lock)) continue;
    if (stopping_) return;
    if (!waitingFor(second).items.empty() && writeFirst(second, lock)) continue;
    if (stopping_) return;
    // Neither reader takes anything now: wait until one does, or until more
    // comes for the other, or the stop.
    pollfd watched[3];
    nfds_t count = 0;
    for (const Stream stream : {Stream::Output, Stream::Error}) {
      if (!waitingFor(stream).items.empty()) watched[count++] = {descriptorOf(stream), POLLOUT, 0};
    }
    if (wake_[0] >= 0) watched[count++] = {wake_[0], POLLIN, 0};
    polling_ = true;
    lock.unlock();
    ::poll(watched, count, wake_[0] >= 0 ? -1 : 100);
    char drained[64];
    while (wake_[0] >= 0 && ::read(wake_[0], drained, sizeof drained) > 0) {
    }
    lock.lock();
    polling_ = false;
  }
}

bool LiveOutput::writeFirst(Stream stream, std::unique_lock<std::mutex>& lock) {
  Waiting& waiting = waitingFor(stream);
  const Item& item = waiting.items.front();
  const auto done = [&] {
    pendingBytes_ -= item.text.size();
    waiting.items.pop_front();
    waiting.frontWritten = 0;
    progress_.notify_all();
    return true;
  };
  // Once the output failed (its reader went away), its rows go nowhere.
  if (stream == Stream::Output && outputError_ != 0) return done();
  const std::size_t from = waiting.frontWritten;
  // Only this thread takes items off the queue, and adding to its end
  // leaves the first where it is.
  lock.unlock();
  const auto written = ::write(descriptorOf(stream), item.text.data() + from, item.text.size() - from);
  const int error = written < 0 ? errno : 0;
  lock.lock();
  if (written > 0) {
    waiting.frontWritten += static_cast<std::size_t>(written);
    lastProgress_ = Clock::now();
    if (waiting.frontWritten == item.text.size()) return done();
    progress_.notify_all();
    return true;
  }
  if (error == EINTR) return true;
  if (error == EAGAIN || error == EWOULDBLOCK) return false;
  // Standard error that fails has nowhere to tell it.
  if (stream == Stream::Output) outputError_ = error != 0 ? error : EIO;
  return done();
}

std::size_t LiveOutput::writeNow(Stream stream, std::string_view text) {
  const int fd = descriptorOf(stream);
  std::size_t done = 0;
  while (done < text.size()) {
    const auto written = ::write(fd, text.data() + done, text.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && stream == Stream::Output && errno != EAGAIN && errno != EWOULDBLOCK) {
      int expected = 0;
      outputError_.compare_exchange_strong(expected, errno);
    }
    break;
  }
  return done;
}

}  // namespace krvl2::cli
