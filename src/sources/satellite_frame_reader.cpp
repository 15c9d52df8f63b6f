// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/satellite_frame_reader.h"

#include "capture/frame_text.h"

namespace krvl2::sources {

// Reads the capture through one FrameStream, lead_, and readOne() sorts each frame it yields.
// Satellite frames go to frames_, time-stamp records to records_, and records owed to frames
// already handed out are dropped. next() calls readOne() until the oldest waiting frame has a
// record or none can come, then pairs the two by position. A satellite frame read while no frame
// waits and a record already does is held in unescaped_ and flagged direct_ instead of being
// queued; only next() permits this, through allowDirect_. readAhead() either counts a regular file
// in a separate FrameStream pass, leaving lead_ at its start, or drains the whole capture into the
// queues; countedAhead_ stops readOne() from counting the same frames a second time.
SatelliteFrameReader::SatelliteFrameReader(const std::string& path, std::size_t memoryLimit, std::size_t largestFrame)
    : SatelliteFrameReader(CaptureInput(path), memoryLimit, largestFrame) {}

// input_ is declared before lead_, frames_ and records_, so it is built, and moved into, before
// they are handed it.
SatelliteFrameReader::SatelliteFrameReader(CaptureInput input, std::size_t memoryLimit, std::size_t largestFrame)
    : input_(std::move(input)),
      largestFrame_(largestFrame),
      lead_(input_, KissFramer::forCaptures(largestFrame)),
      frames_(input_, PendingItems::Kind::SatelliteFrames, memoryLimit, largestFrame),
      records_(input_, PendingItems::Kind::Records, memoryLimit, largestFrame) {}

// Swapping leaves skipped_ empty, so each message is given out once.
std::vector<std::string> SatelliteFrameReader::takeSkipped() {
  std::vector<std::string> skipped;
  skipped.swap(skipped_);
  return skipped;
}

bool SatelliteFrameReader::readOne() {
  // Once lead_ has ended, failed or thrown, nothing more is read; a followed capture reports
  // Waiting instead and stays open.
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
  // A too-long frame of another station is never kept, so it is not reported.
  if (framer.tooLong() && (framer.isRecord() || framer.isSatelliteFrame())) {
    skipped_.push_back("at byte " + std::to_string(lead_.frameStart()) + ": " + frameTooLongMessage(largestFrame_));
  }
  if (framer.isSatelliteFrame()) {
    // A frame too long to keep goes its way with no bytes.
    if (allowDirect_ && frames_.empty() && !records_.empty()) {
      setKissUnescaped(unescaped_, framer.data());
      direct_ = true;
    } else {
      frames_.push(lead_);
    }
    // After readAhead()'s own pass, the count and the first frame are known already; adding them
    // here would count each frame twice.
    if (!countedAhead_) {
      ++satelliteFramesRead_;
      if (firstFrame_.empty() && !framer.tooLong()) firstFrame_ = frameTextOf(kissUnescaped(framer.data()));
    }
  }
  if (framer.isRecord()) {
    // A frame handed out without a record owns the next record to come. Example: two frames
    // released with no records make recordsOwed_ 2, so the next two records are dropped and the
    // third goes with the third frame.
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
  // Only a file read from its start and not still growing can be counted in a second pass.
  if (input_.isRegularFile() && !following_ && lead_.position() == 0) {
    // A file can be read twice: the count comes from a pass of its own, and
    // the frames are then read as they would be without it, none of them
    // kept waiting for the whole capture.
    FrameStream counter(input_, KissFramer::forCaptures(largestFrame_));
    while (counter.next() == FrameStream::Step::Frame) {
      const KissFramer& framer = counter.framer();
      if (framer.isSatelliteFrame()) {
        ++satelliteFramesRead_;
        if (firstFrame_.empty() && !framer.tooLong()) firstFrame_ = frameTextOf(kissUnescaped(framer.data()));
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
  // A caught Failure takes precedence over the stream's own.
  if (!failure_) failure_ = lead_.failure();
}

bool SatelliteFrameReader::next() {
  frame_.clear();
  record_.clear();
  if (isEmpty() && !following_) return false;
  try {
    for (;;) {
      // A frame goes out once its record is there, or once none can come.
      allowDirect_ = true;
      while (!direct_ && (frames_.empty() || (records_.empty() && !leadFinished_ && !releasing_))) {
        // readOne() false with the lead still open means Waiting; the queued items stay for the
        // next call.
        if (!readOne() && !leadFinished_) return false;
        if (leadFinished_ && frames_.empty()) break;
      }
      allowDirect_ = false;
      const std::vector<std::uint8_t>* bytes = nullptr;
      if (direct_) {
        direct_ = false;
        bytes = &unescaped_;
        position_ = lead_.frameEnd();
      } else if (frames_.empty()) {
        if (!failure_) failure_ = lead_.failure();
        return false;
      } else {
        frames_.pop(frameItem_);
        bytes = &frameItem_.bytes;
        position_ = frameItem_.end;
      }
      const bool recorded = !records_.empty();
      if (recorded) {
        records_.pop(recordItem_);
      } else if (!leadFinished_) {
        ++recordsOwed_;
      }
      if (frames_.empty()) releasing_ = false;
      ++number_;
      // A frame too long to keep: its number and its record go with it.
      if (bytes->empty()) continue;
      setFrameText(frame_, *bytes);
      if (recorded) setFrameText(record_, recordItem_.bytes);
      return true;
    }
  } catch (const Failure& failure) {
    // A throw from inside the loop would otherwise leave direct pairing switched on for
    // readAhead().
    allowDirect_ = false;
    failure_ = failure;
    leadFinished_ = true;
    return false;
  }
}

}  // namespace krvl2::sources
