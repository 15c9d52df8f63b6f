// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/satellite_frame_reader.h"

#include "capture/frame_text.h"

namespace krvl2::sources {

SatelliteFrameReader::SatelliteFrameReader(const std::string& path, std::size_t memoryLimit)
    : SatelliteFrameReader(CaptureInput(path), memoryLimit) {}

SatelliteFrameReader::SatelliteFrameReader(CaptureInput input, std::size_t memoryLimit)
    : input_(std::move(input)),
      lead_(input_, KissFramer::forCaptures()),
      frames_(input_, PendingItems::Kind::SatelliteFrames, memoryLimit),
      records_(input_, PendingItems::Kind::Records, memoryLimit) {}

bool SatelliteFrameReader::readOne() {
  if (leadFinished_) return false;
  waiting_ = false;
  switch (lead_.next()) {
    case FrameStream::Step::Frame:
      break;
    case FrameStream::Step::Waiting:
      waiting_ = true;
      return false;
    case FrameStream::Step::End:
    case FrameStream::Step::Failed:
      leadFinished_ = true;
      return false;
  }
  KissFramer& framer = lead_.framer();
  if (!framer.isRecord()) ++framesRead_;
  if (framer.isSatelliteFrame()) {
    if (allowDirect_ && frames_.empty() && !records_.empty()) {
      setKissUnescaped(unescaped_, framer.data());
      direct_ = true;
    } else {
      frames_.push(lead_);
    }
    if (!countedAhead_ && satelliteFramesRead_++ == 0) firstFrame_ = frameTextOf(kissUnescaped(framer.data()));
  }
  if (framer.isRecord()) {
    if (recordsOwed_ > 0) {
      --recordsOwed_;
    } else {
      records_.push(lead_);
    }
  }
  return true;
}

void SatelliteFrameReader::readAhead(const std::function<void(std::uint64_t)>& progress) {
  if (isEmpty()) return;
  if (input_.isRegularFile() && !following_ && lead_.position() == 0) {
    // A file can be read twice: the count comes from a pass of its own, and
    // the frames are then read as they would be without it, none of them
    // kept waiting for the whole capture.
    FrameStream counter(input_, KissFramer::forCaptures());
    while (counter.next() == FrameStream::Step::Frame) {
      if (counter.framer().isSatelliteFrame() && satelliteFramesRead_++ == 0) {
        firstFrame_ = frameTextOf(kissUnescaped(counter.framer().data()));
      }
      if (progress) progress(counter.position());
    }
    failure_ = counter.failure();
    countedAhead_ = true;
    return;
  }
  try {
    while (readOne()) {
      if (progress) progress(lead_.position());
    }
  } catch (const Failure& failure) {
    failure_ = failure;
    leadFinished_ = true;
  }
  if (!failure_) failure_ = lead_.failure();
}

bool SatelliteFrameReader::next() {
  frame_.clear();
  record_.clear();
  if (isEmpty() && !following_) return false;
  try {
    // A frame goes out once its record is there, or once none can come.
    allowDirect_ = true;
    while (!direct_ && (frames_.empty() || (records_.empty() && !leadFinished_ && !releasing_))) {
      if (!readOne() && !leadFinished_) return false;
      if (leadFinished_ && frames_.empty()) break;
    }
    allowDirect_ = false;
    if (direct_) {
      direct_ = false;
      setFrameText(frame_, unescaped_);
      position_ = lead_.frameEnd();
    } else if (frames_.empty()) {
      if (!failure_) failure_ = lead_.failure();
      return false;
    } else {
      frames_.pop(frameItem_);
      setFrameText(frame_, frameItem_.bytes);
      position_ = frameItem_.end;
    }
    if (!records_.empty()) {
      records_.pop(recordItem_);
      setFrameText(record_, recordItem_.bytes);
    } else if (!leadFinished_) {
      ++recordsOwed_;
    }
    if (frames_.empty()) releasing_ = false;
  } catch (const Failure& failure) {
    allowDirect_ = false;
    failure_ = failure;
    leadFinished_ = true;
    return false;
  }
  ++number_;
  return true;
}

}  // namespace krvl2::sources
