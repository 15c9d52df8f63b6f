#include "capture/kiss_framer.h"

#include <array>
#include <cstring>

namespace krvl2 {

namespace {

constexpr std::uint8_t kFend = 0xC0;
constexpr std::uint8_t kFesc = 0xDB;
// The satellite test needs the first 12 data bytes.
constexpr std::size_t kSatelliteTestLength = 12;

bool satelliteSource(const std::uint8_t* data, std::size_t size) {
  // Bytes 8 to 12, the first five characters of the AX.25 source callsign
  // shifted left by one bit: K, R, V, L, 2.
  static constexpr std::uint8_t source[] = {0x96, 0xA4, 0xAC, 0x98, 0x64};
  return size >= kSatelliteTestLength && std::memcmp(data + 7, source, sizeof source) == 0;
}

}  // namespace

void KissFramer::startFrame() {
  data_.clear();
  received_.clear();
  record_.clear();
  dataLength_ = 0;
  keeping_ = true;
  tooLong_ = false;
}

void KissFramer::dropPartialFrame() {
  startFrame();
  state_ = State::Opening;
}

void KissFramer::keepData(const std::uint8_t* bytes, std::size_t count) {
  dataLength_ += count;
  if (!keeping_) return;
  if (keepEveryFrame_) {
    if (dataLength_ > largestFrame_) {
      keeping_ = false;
      tooLong_ = true;
      data_ = {};
      return;
    }
    data_.insert(data_.end(), bytes, bytes + count);
    return;
  }
  // Enough to tell a satellite frame, then all of one, and nothing of any
  // other frame.
  if (data_.size() < kSatelliteTestLength) {
    const std::size_t head = std::min(count, kSatelliteTestLength - data_.size());
    data_.insert(data_.end(), bytes, bytes + head);
    bytes += head;
    count -= head;
    if (data_.size() < kSatelliteTestLength) return;
    if (!satelliteSource(data_.data(), data_.size())) {
      keeping_ = false;
      return;
    }
  }
  data_.insert(data_.end(), bytes, bytes + count);
}

std::size_t KissFramer::take(std::span<const std::uint8_t> bytes) {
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
        state_ = command_ == kRecordCommand ? State::Record : State::Data;
        break;
      case State::Data: {
        const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, kFend, static_cast<std::size_t>(end - p)));
        const std::uint8_t* stop = fend ? fend : end;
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
        if (record_.take(byte)) {
          state_ = State::Complete;
          return static_cast<std::size_t>(p - begin);
        }
        if (keepEveryFrame_ && keeping_) {
          if (received_.size() >= largestFrame_) {
            keeping_ = false;
            tooLong_ = true;
            received_ = {};
            record_.dropData();
          } else {
            received_.push_back(byte);
          }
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
  if (isRecord()) return satelliteSource(record_.data().data(), record_.data().size());
  return keeping_ && satelliteSource(data_.data(), data_.size());
}

std::span<const std::uint8_t> KissFramer::data() const {
  if (isRecord()) return record_.data();
  return data_;
}

std::span<const std::uint8_t> KissFramer::received() const {
  if (isRecord()) return received_;
  return data_;
}

std::string frameTextOf(std::span<const std::uint8_t> bytes) {
  std::string text;
  setFrameText(text, bytes);
  return text;
}

void setFrameText(std::string& text, std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  text.resize(3 * bytes.size());
  char* out = text.data();
  for (const std::uint8_t byte : bytes) {
    *out++ = digits[byte >> 4];
    *out++ = digits[byte & 0x0F];
    *out++ = ' ';
  }
}

std::vector<std::uint8_t> kissUnescaped(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> result;
  setKissUnescaped(result, bytes);
  return result;
}

void setKissUnescaped(std::vector<std::uint8_t>& unescaped, std::span<const std::uint8_t> bytes) {
  unescaped.clear();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != kFesc) {
      unescaped.push_back(bytes[i]);
      continue;
    }
    ++i;
    if (i == bytes.size()) break;
    if (bytes[i] == 0xDC) unescaped.push_back(kFend);
    if (bytes[i] == 0xDD) unescaped.push_back(kFesc);
  }
}

}  // namespace krvl2
