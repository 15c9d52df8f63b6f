// SPDX-License-Identifier: GPL-3.0-or-later
// Where the satellite's frames come from: a .KSS capture, or a
// network export of received frames (TIMESTAMP|HEXFRAME lines), told apart by
// their first bytes, from a file, standard input, a pipe or a device alike.
//
// Every source hands out the same thing: the satellite's frames one by one,
// counted from 1, each as frame text with KISS escapes removed, together with
// a time-stamp record in the form the logger writes (the 8-byte form for a
// time in milliseconds), so that every output treats them alike.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_input.h"
#include "capture/failure.h"

namespace krvl2::sources {

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // True for a regular file of 0 bytes, which holds no frame and is not read.
  virtual bool isEmpty() const = 0;

  // Moves to the next satellite frame. False at the end of the input, or
  // when it cannot be read further: failure() then tells why.
  virtual bool next() = 0;

  // The frame handed out by next(), counted from 1, KISS escapes removed.
  virtual std::int64_t number() const = 0;
  virtual std::string_view frame() const = 0;
  // Its time-stamp record; empty when there is none for it.
  virtual std::string_view record() const = 0;

  // Why the input could not be read to its end.
  virtual const std::optional<Failure>& failure() const = 0;

  // Parts of the input that were skipped while the rest was read (a line of
  // an export that is not a frame: "line 3: ..."), since the last call.
  virtual std::vector<std::string> takeSkipped() { return {}; }

  // The size of a regular file (0 for anything else), and how far into it
  // the frames handed out reach.
  virtual std::uint64_t size() const = 0;
  virtual std::uint64_t position() const = 0;

  // What is read.
  virtual CaptureInput& input() = 0;

  // Reads the whole input before the first frame is handed out, telling
  // `progress` how far it got, so that the count of satellite frames and the
  // first of them are known.
  virtual void readAhead(const std::function<void(std::uint64_t)>& progress = {}) = 0;
  virtual std::int64_t satelliteFramesRead() const = 0;
  virtual const std::string& firstFrame() const = 0;
};

// Opens `path` ("-": standard input) as whichever input its first bytes show
// it to be. Throws the open failure.
std::unique_ptr<FrameSource> openFrameSource(const std::string& path);

}  // namespace krvl2::sources
