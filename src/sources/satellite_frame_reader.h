// SPDX-License-Identifier: GPL-3.0-or-later
// The satellite's frames of one capture, each with its time-stamp record, read
// as they come: from a file, standard input, a pipe, a FIFO or a device, or a
// capture still being written.
//
// A record belongs to a frame by position alone: the n-th command-9 record of
// the capture goes with its n-th satellite frame, wherever the two stand. A
// logger may write a record before its frame, after it, or not at all, and may
// stamp other stations' frames too. The capture is read once, cut into frames
// exactly as the window's reader cuts it (the same frames, the same damage),
// and the frames whose records are still to come, or the records whose frames
// are, wait in PendingItems. A frame of neither kind costs nothing to pass.
//
// Memory stays bounded whatever the stream holds: a satellite frame or a
// record longer than the largest frame (KissFramer::kLargestFrame) is not
// kept. Such a frame keeps its place: its number is not given to the next
// frame, and it takes its record with it; a record too long gives its frame
// none. Either is told about as skipped ("at byte 1234: a frame longer than
// 4096 bytes, thrown away").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_input.h"
#include "capture/failure.h"
#include "sources/frame_source.h"
#include "sources/pending_items.h"

namespace krvl2::sources {

class SatelliteFrameReader : public FrameSource {
 public:
  // Opens the capture ("-": standard input); throws the open failure.
  // `memoryLimit`: how many bytes of waiting frames, and of waiting records,
  // are held in memory; `largestFrame`: the largest frame kept.
  explicit SatelliteFrameReader(const std::string& path, std::size_t memoryLimit = PendingItems::kMemoryLimit,
                                std::size_t largestFrame = KissFramer::kLargestFrame);
  // Reads a capture already open.
  explicit SatelliteFrameReader(CaptureInput input, std::size_t memoryLimit = PendingItems::kMemoryLimit,
                                std::size_t largestFrame = KissFramer::kLargestFrame);
  SatelliteFrameReader(const SatelliteFrameReader&) = delete;
  SatelliteFrameReader& operator=(const SatelliteFrameReader&) = delete;

  // True for a regular file of 0 bytes, which holds no frame and is not read.
  bool isEmpty() const override { return input_.isEmpty(); }
  bool isRegularFile() const { return input_.isRegularFile(); }

  // Moves to the next satellite frame. False at the end of the capture, when
  // it cannot be read further (failure() then tells why), or, following a
  // capture, when the next frame or its record is not there yet (waiting()).
  bool next() override;

  // The frame handed out by next(), counted from 1, KISS escapes removed.
  std::int64_t number() const override { return number_; }
  std::string_view frame() const override { return frame_; }
  // Its time-stamp record; empty when the capture has none for it.
  std::string_view record() const override { return record_; }

  // Why the capture could not be read to its end.
  const std::optional<Failure>& failure() const override { return failure_; }

  // The frames thrown away for their length, since the last call.
  std::vector<std::string> takeSkipped() override;

  // The size of a regular file (0 for anything else), and how far into it
  // the frames handed out reach.
  std::uint64_t size() const override { return input_.size(); }
  std::uint64_t position() const override { return position_; }
  CaptureInput& input() override { return input_; }

  // Reads the whole capture before the first frame is handed out, telling
  // `progress` how far it got, so that the count of satellite frames and the
  // first of them are known. A regular file is read for this in a pass of its
  // own; anything else is kept waiting as it is read.
  void readAhead(const std::function<void(std::uint64_t)>& progress = {}) override;
  std::int64_t satelliteFramesRead() const override { return satelliteFramesRead_; }
  const std::string& firstFrame() const override { return firstFrame_; }

  // --- a capture still being written ----------------------------------
  // The end of the file means "nothing more yet", and a file of 0 bytes is
  // one that has nothing yet.
  void setFollowing() {
    following_ = true;
    lead_.setFollowing(true);
  }
  bool waiting() const { return waiting_; }
  // Frames read but waiting for records that may never come.
  bool hasWaitingFrames() const { return !frames_.empty(); }
  // Hands those frames out without records. A record that comes later for
  // one of them is passed over, so that every later frame still gets the
  // record at its position.
  void releaseWaitingFrames() { releasing_ = !frames_.empty(); }
  // A frame has begun and not ended (it is being written).
  bool insideFrame() const { return lead_.insideFrame(); }
  // Frames read so far, of any station, time-stamp records not counted.
  std::int64_t framesRead() const { return framesRead_; }
  // Bytes of the capture read so far, and the descriptor they come from.
  std::uint64_t bytesRead() const { return lead_.position(); }
  int descriptor() const { return input_.descriptor(); }

 private:
  // Reads one more frame into the waiting items; false when there is no more
  // for now or for good.
  bool readOne();

  CaptureInput input_;
  std::size_t largestFrame_;
  FrameStream lead_;
  PendingItems frames_;
  PendingItems records_;
  // A satellite frame whose record is already there skips the waiting
  // items; next() hands it out at once.
  bool allowDirect_ = false;
  bool direct_ = false;
  std::vector<std::uint8_t> unescaped_;
  // Each kind of item in its own, so that each keeps memory of its size.
  PendingItems::Item frameItem_;
  PendingItems::Item recordItem_;
  bool following_ = false;
  bool leadFinished_ = false;
  // The satellite's frames were counted by readAhead() in a pass of its own.
  bool countedAhead_ = false;
  bool waiting_ = false;
  bool releasing_ = false;
  std::int64_t recordsOwed_ = 0;
  std::int64_t framesRead_ = 0;
  std::int64_t satelliteFramesRead_ = 0;
  std::string firstFrame_;
  std::vector<std::string> skipped_;

  std::int64_t number_ = 0;
  std::string frame_;
  std::string record_;
  std::uint64_t position_ = 0;
  std::optional<Failure> failure_;
};

}  // namespace krvl2::sources
