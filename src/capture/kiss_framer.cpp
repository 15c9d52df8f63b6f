// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/kiss_framer.h"

#include <array>
#include <cstring>

#include "capture/frame_text.h"
#include "capture/kiss_bytes.h"

namespace krvl2 {

namespace {

// The satellite test needs the first 12 data bytes.
constexpr std::size_t kSatelliteTestLength = 12;

// Indexes 7 to 11 are the 1-based bytes 8 to 12; with fewer than 12 bytes it answers false without
// reading any.
bool satelliteSource(const std::uint8_t* data, std::size_t size) {
  // Bytes 8 to 12, the first five characters of the AX.25 source callsign
  // shifted left by one bit: K, R, V, L, 2.
  static constexpr std::uint8_t source[] = {0x96, 0xA4, 0xAC, 0x98, 0x64};
  return size >= kSatelliteTestLength && std::memcmp(data + 7, source, sizeof source) == 0;
}

}  // namespace

// Resets every per-frame field but state_ and command_: callers set state_, and the Command step
// overwrites command_.
void KissFramer::startFrame() {
  data_.clear();
  received_.clear();
  record_.clear();
  dataLength_ = 0;
  keeping_ = true;
  tooLong_ = false;
  satellite_ = false;
}

void KissFramer::dropPartialFrame() {
  startFrame();
  state_ = State::Opening;
}

// dataLength_ counts every byte, kept or not, so the limit applies to the frame as it came; with a
// limit of 4096, a piece of 200 after 4000 bytes gives 4200 and drops the frame before inserting,
// so data_ never passes the limit.
void KissFramer::keepData(const std::uint8_t* bytes, std::size_t count) {
  dataLength_ += count;
  if (!keeping_) return;
  if (keepEveryFrame_) {
    if (dataLength_ > largestFrame_) {
      dropTooLong();
      return;
    }
    data_.insert(data_.end(), bytes, bytes + count);
    return;
  }
  // Enough to tell a satellite frame, then all of one, and nothing of any
  // other frame.
  if (data_.size() < kSatelliteTestLength) {
    // Takes only what completes the 12-byte head: with 5 held and 20 arriving, head is 7 and the
    // other 13 go on below.
    const std::size_t head = std::min(count, kSatelliteTestLength - data_.size());
    data_.insert(data_.end(), bytes, bytes + head);
    bytes += head;
    count -= head;
    if (data_.size() < kSatelliteTestLength) return;
    // Neither the satellite's nor kept: later pieces return early above, so such a frame is never
    // marked tooLong().
    if (!satelliteSource(data_.data(), data_.size())) {
      keeping_ = false;
      return;
    }
    satellite_ = true;
  }
  if (dataLength_ > largestFrame_) {
    dropTooLong();
    return;
  }
  data_.insert(data_.end(), bytes, bytes + count);
}

void KissFramer::dropTooLong() {
  keeping_ = false;
  tooLong_ = true;
  // Swapping with an empty vector gives its memory back, which clear() would keep.
  std::vector<std::uint8_t>().swap(data_);
}

std::size_t KissFramer::take(std::span<const std::uint8_t> bytes) {
  // The completed frame stays readable until this next call, which only then forgets it.
  if (state_ == State::Complete) {
    startFrame();
    state_ = State::Opening;
  }
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* const end = begin + bytes.size();
  const std::uint8_t* p = begin;
  while (p < end) {
    switch (state_) {
      case State::Opening:
        ++p;  // any value: not examined
        state_ = State::Command;
        break;
      case State::Command:
        command_ = *p++;
        state_ = command_ == kTimestampCommand ? State::Record : State::Data;
        break;
      case State::Data: {
        // When no 0xC0 is found, stop equals end and the whole piece is data; otherwise the count
        // returned includes the FEND itself.
        const std::uint8_t* const stop = p + scanToFend(p, static_cast<std::size_t>(end - p)).length;
        const bool fend = stop < end;
        keepData(p, static_cast<std::size_t>(stop - p));
        p = stop;
        if (fend) {
          state_ = State::Complete;
          return static_cast<std::size_t>(p + 1 - begin);
        }
        break;
      }
      case State::Record: {
        const std::uint8_t byte = *p++;
        // The byte that ends a record is counted in neither dataLength_ nor received_.
        if (record_.take(byte)) {
          state_ = State::Complete;
          return static_cast<std::size_t>(p - begin);
        }
        // Once keeping_ is false the short-circuit stops counting, so a dropped record is marked
        // tooLong only once.
        if (keeping_ && ++dataLength_ > largestFrame_) {
          keeping_ = false;
          tooLong_ = true;
          std::vector<std::uint8_t>().swap(received_);
          record_.dropData();
        } else if (keepEveryFrame_ && keeping_) {
          received_.push_back(byte);
        }
        break;
      }
      case State::Complete:
        break;
    }
  }
  return bytes.size();
}

bool KissFramer::isSatelliteFrame() const {
  // Reading captures, satellite_ survives dropTooLong(); in reception a dropped frame has no data
  // to test and is not the satellite's.
  if (isRecord()) return satelliteSource(record_.data().data(), record_.data().size());
  if (!keepEveryFrame_) return satellite_;
  return keeping_ && satelliteSource(data_.data(), data_.size());
}

std::span<const std::uint8_t> KissFramer::data() const {
  if (isRecord()) return record_.data();
  return data_;
}

std::span<const std::uint8_t> KissFramer::received() const {
  // For an ordinary frame, data_ already holds the bytes as they came.
  if (isRecord()) return received_;
  return data_;
}

std::string frameTooLongMessage(std::size_t largestFrame) {
  return "a frame longer than " + std::to_string(largestFrame) + " bytes, thrown away";
}

std::vector<std::uint8_t> kissUnescaped(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> result;
  setKissUnescaped(result, bytes);
  return result;
}

void setKissUnescaped(std::vector<std::uint8_t>& unescaped, std::span<const std::uint8_t> bytes) {
  // The 16 spare bytes are the room unescapeKiss needs for its sixteen-byte copies.
  unescaped.resize(bytes.size() + 16);
  bool dropped = false;
  const std::uint8_t* const end = unescapeKiss(bytes.data(), bytes.size(), unescaped.data(), dropped);
  unescaped.resize(static_cast<std::size_t>(end - unescaped.data()));
}

}  // namespace krvl2
