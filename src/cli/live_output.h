// SPDX-License-Identifier: GPL-3.0-or-later
// The output of a live session, written by a thread of its own, so that
// reception (and the recording of every frame) never waits for whoever reads
// the output: a terminal, a pipe, a FIFO, a file.
//
// What is handed over waits here, in order, standard output and standard
// error alike, until the reader takes it. A reader that does not keep up (a
// pipe's reader that is busy, a terminal stopped by Ctrl+S) lets the waiting
// text grow to kBound; past it, beacons' rows are left out of the output, and
// only of the output, and counted. Messages and headings are kept up to twice
// that. Pipes, FIFOs and terminals are written without blocking, through a
// description of their own opened anew, so that no other program that shares
// the descriptor (the shell at a terminal) sees it made non-blocking.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace krvl2::cli {

class LiveOutput {
 public:
  // How much text may wait for a reader before rows are left out.
  static constexpr std::size_t kBound = std::size_t{4} << 20;
  // At the end, how long a reader may take nothing before what still waits
  // is left out, and how long it may take in all.
  static constexpr std::chrono::milliseconds kLongestStall{1000};
  static constexpr std::chrono::milliseconds kLongestDrain{5000};

  enum class Stream { Output, Error };

  LiveOutput(int outputFd, int errorFd);
  // Stops the writing at once; what still waits is left out.
  ~LiveOutput();
  LiveOutput(const LiveOutput&) = delete;
  LiveOutput& operator=(const LiveOutput&) = delete;

  // Hands `text` over to be written. A row (`row`: the text of one beacon)
  // that would make more than kBound wait is left out instead: false.
  bool write(Stream stream, std::string_view text, bool row);

  // Waits until everything handed over is written, as long as the reader
  // keeps taking it; what it has not taken after kLongestStall without
  // progress, or kLongestDrain in all, is left out, and what comes after is
  // written only as far as it goes at once. False when some output (not
  // standard error) was left out here.
  bool drain();

  // The error number of the first failed write of the output, or 0.
  int outputError() const { return outputError_.load(); }
  // Rows left out, during the session and by drain().
  std::int64_t rowsLeftOut() const;

 private:
  struct Item {
    std::uint64_t sequence;
    std::string text;
    bool row;
  };
  // What waits for one stream, and how much of its first item is written.
  struct Waiting {
    std::deque<Item> items;
    std::size_t frontWritten = 0;
  };
  // A descriptor that writes a file without waiting for its reader.
  struct Writable {
    int fd = -1;
    bool owned = false;     // opened anew: closed at the end
    int restoreFlags = -1;  // made non-blocking in place: these flags again
  };
  static Writable nonBlocking(int fd);
  static void release(const Writable& writable);

  // The writer's thread: the items of both streams in the order they came,
  // except that a stream whose reader does not read lets the other's go
  // first, so that messages still reach standard error while the output
  // waits.
  void writeInOrder();
  // Writes the first item of `stream` as far as it goes now, the lock
  // released meanwhile: false when its reader takes nothing now.
  bool writeFirst(Stream stream, std::unique_lock<std::mutex>& lock);
  // Writes what goes at once; the count written.
  std::size_t writeNow(Stream stream, std::string_view text);
  // Stops the writer; what still waits is left out and counted.
  void abandon(std::unique_lock<std::mutex>& lock);
  void wakeWriter();
  int descriptorOf(Stream stream) const { return stream == Stream::Output ? output_.fd : error_.fd; }
  Waiting& waitingFor(Stream stream) { return stream == Stream::Output ? outputWaiting_ : errorWaiting_; }

  Writable output_;
  Writable error_;
  // Written to wake the writer while it waits for a reader.
  int wake_[2] = {-1, -1};

  mutable std::mutex mutex_;
  std::condition_variable waiting_;   // for the writer: items or the stop
  std::condition_variable progress_;  // for drain(): the reader took some
  Waiting outputWaiting_;
  Waiting errorWaiting_;
  std::uint64_t nextSequence_ = 0;
  std::size_t pendingBytes_ = 0;
  std::int64_t rowsLeftOut_ = 0;
  // Output other than rows that was left out.
  bool outputLeftOut_ = false;
  std::chrono::steady_clock::time_point lastProgress_;
  // The writer waits for a reader (and not for items).
  bool polling_ = false;
  bool stopping_ = false;
  std::atomic<int> outputError_{0};
  // Once the writer has stopped, writes go only as far as they go at once.
  bool stopped_ = false;
  std::thread writer_;
};

}  // namespace krvl2::cli
