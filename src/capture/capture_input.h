// SPDX-License-Identifier: GPL-3.0-or-later
// A capture to read frames from: a file named by its path, or standard input
// for "-".
//
// A regular file has a size, and only a regular file of 0 bytes is empty. It
// is read at positions of each reader's own, so that several readers can go
// through it at once. Anything else (a pipe, a FIFO, a character device, a
// socket) has no size and is read once, as it comes, to its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "capture/failure.h"
#include "capture/kiss_framer.h"

namespace krvl2 {

class CaptureInput {
 public:
  // Opens `path` ("-": standard input) for reading. Throws the open failure.
  explicit CaptureInput(const std::string& path);
  // Reads from `fd`, which stays open when this goes away.
  static CaptureInput borrowing(int fd);
  // Reads the first `length` bytes of the regular file open as `fd` (which
  // stays open) and no more, however the file grows meanwhile.
  static CaptureInput firstBytesOf(int fd, std::uint64_t length);
  // Reads from `fd`, opened by the caller, and closes it when this goes away.
  static CaptureInput adopting(int fd);
  ~CaptureInput();
  CaptureInput(CaptureInput&& other) noexcept;
  CaptureInput& operator=(CaptureInput&&) = delete;
  CaptureInput(const CaptureInput&) = delete;
  CaptureInput& operator=(const CaptureInput&) = delete;

  bool isRegularFile() const { return regular_; }
  bool isEmpty() const { return regular_ && size_ == 0; }
  // The size of a regular file when it was opened, counted from where reading
  // starts; 0 for anything else.
  std::uint64_t size() const { return size_; }
  int descriptor() const { return fd_; }

  // Reads up to `room` bytes: of a regular file at `offset`, of anything else
  // the next ones. Gives the count, 0 at the end, or -1 with errno set.
  long read(std::uint64_t offset, std::uint8_t* into, std::size_t room) const;

  // Up to `count` bytes from the start (fewer only at the end of the input),
  // to tell what kind of input this is, without taking them from anything
  // that is read once: read() hands them out again. Only before read().
  std::string peek(std::size_t count);

  // Something that is read once is seen whole, in order, by `observer` as
  // read() hands it out.
  void observeReads(std::function<void(std::span<const std::uint8_t>)> observer) { observer_ = std::move(observer); }

 private:
  CaptureInput(int fd, bool owned);
  void measure();

  int fd_ = -1;
  bool owned_ = true;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  std::uint64_t base_ = 0;  // where a regular file's reading starts
  std::optional<std::uint64_t> end_;  // where it stops, when not at its end
  // What peek() took from an input that is read once, not yet handed out.
  mutable std::string peeked_;
  std::function<void(std::span<const std::uint8_t>)> observer_;
};

// The frames of a capture input one after the other, with the window's end
// test: the end is tested only after a whole frame, never before the first,
// so an input that ends inside a frame (or before any) is damaged.
class FrameStream {
 public:
  enum class Step {
    Frame,    // framer() describes the frame just completed
    End,      // the input ended after a whole frame
    Failed,   // failure() tells why
    Waiting,  // following: nothing more for now
  };

  // Reads `input` from `offset` (a regular file; anything else from where it
  // stands) with `framer`. `atFrameBoundary`: `offset` is known to be the
  // start of a frame after others, so the input may end there.
  FrameStream(const CaptureInput& input, KissFramer framer, std::uint64_t offset = 0,
              bool atFrameBoundary = false);

  // Whether the end of the input means "nothing more yet" (a capture still
  // being written) instead of its end.
  void setFollowing(bool following) { following_ = following; }

  Step next();

  KissFramer& framer() { return framer_; }
  const std::optional<Failure>& failure() const { return failure_; }
  // Offsets of the frame just completed: its opening byte, and just past its
  // closing FEND.
  std::uint64_t frameStart() const { return frameStart_; }
  std::uint64_t frameEnd() const { return position(); }
  // Bytes of the input taken so far.
  std::uint64_t position() const { return offset_ + begin_; }
  // Whether a frame has begun and not ended.
  bool insideFrame() const { return !framer_.betweenFrames(); }

 private:
  const CaptureInput& input_;
  KissFramer framer_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t offset_;  // of buffer_[0] in the input
  std::uint64_t frameStart_ = 0;
  bool anyFrame_;
  bool following_ = false;
  bool finished_ = false;
  std::optional<Failure> failure_;
};

}  // namespace krvl2
