// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/kss_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>

#include "capture/kiss_bytes.h"

namespace krvl2 {

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

}  // namespace

// ---- CaptureFile ---------------------------------------------------------

CaptureFile::CaptureFile(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw openFailure(errno, path);
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    const int error = errno;
    close();
    throw ioFailure(error);
  }
  if (S_ISDIR(info.st_mode)) {
    close();
    throw openFailure(EISDIR, path);
  }
  size_ = static_cast<std::uint64_t>(info.st_size);
  regular_ = S_ISREG(info.st_mode);
}

CaptureFile::~CaptureFile() { close(); }

CaptureFile::CaptureFile(CaptureFile&& other) noexcept
    : fd_(other.fd_), size_(other.size_), regular_(other.regular_) {
  other.fd_ = -1;
}

void CaptureFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- KssFrameScanner -----------------------------------------------------

template <typename Unit>
void ScratchBuffer<Unit>::enlarge(std::size_t count) {
  const auto capacity = std::max(2 * capacity_, size_ + count + 64);
  auto bigger = std::make_unique_for_overwrite<Unit[]>(capacity);
  if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_ * sizeof(Unit));
  data_ = std::move(bigger);
  capacity_ = capacity;
}

template class ScratchBuffer<std::uint8_t>;
template class ScratchBuffer<char>;

KssFrameScanner::KssFrameScanner(const CaptureFile& file)
    : fd_(file.descriptor()), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

int KssFrameScanner::fill() {
  consumed_ += end_;
  begin_ = end_ = 0;
  for (;;) {
    const auto got = ::read(fd_, buffer_.get(), kBufferSize);
    if (got > 0) {
      end_ = static_cast<std::size_t>(got);
      return 1;
    }
    if (got == 0) return 0;
    if (errno == EINTR) continue;
    failure_ = ioFailure(errno);
    return -1;
  }
}

bool KssFrameScanner::refillInsideFrame() {
  const int filled = fill();
  if (filled == 0) failure_ = readBeyondEndOfFile();
  return filled == 1;
}

bool KssFrameScanner::readByte(std::uint8_t& byte) {
  if (begin_ == end_ && !refillInsideFrame()) return false;
  byte = buffer_[begin_++];
  return true;
}

bool KssFrameScanner::next(std::uint8_t& command) {
  frame_ = {};
  gathered_.clear();
  hasEscapes_ = false;
  fendInside_ = false;
  droppedEscape_ = false;
  unescapedMade_ = false;
  textMade_ = false;
  unescapedTextMade_ = false;
  std::uint8_t openingFend = 0;
  if (!readByte(openingFend) || !readByte(command)) return false;
  return command == kTimestampCommand ? readTimestampRecord() : readOrdinaryFrame();
}

bool KssFrameScanner::readOrdinaryFrame() {
  // Everything up to the next 0xC0.
  bool gathering = false;
  for (;;) {
    if (begin_ == end_ && !refillInsideFrame()) return false;
    const std::uint8_t* const start = buffer_.get() + begin_;
    const std::size_t available = end_ - begin_;
    const FendScan scan = scanToFend(start, available);
    hasEscapes_ = hasEscapes_ || scan.escapes;
    begin_ += scan.length;
    const bool ended = scan.length < available;
    if (ended && !gathering) {
      ++begin_;
      frame_ = {start, scan.length};
      return true;
    }
    gathered_.append(start, scan.length);
    gathering = true;
    if (ended) {
      ++begin_;
      frame_ = {gathered_.data(), gathered_.size()};
      return true;
    }
  }
}

bool KssFrameScanner::readTimestampRecord() {
  // The record rule, byte by byte, up to the record's end.
  record_.clear();
  for (;;) {
    std::uint8_t x = 0;
    if (!readByte(x)) return false;
    if (record_.take(x)) break;
  }
  frame_ = record_.data();
  hasEscapes_ = std::find(frame_.begin(), frame_.end(), kKissFesc) != frame_.end();
  fendInside_ = std::find(frame_.begin(), frame_.end(), kKissFend) != frame_.end();
  return true;
}

void KssFrameScanner::keepFrame() {
  const std::less<const std::uint8_t*> before;
  const bool inBuffer = !frame_.empty() && !before(frame_.data(), buffer_.get()) &&
                        before(frame_.data(), buffer_.get() + kBufferSize);
  if (!inBuffer) return;
  gathered_.clear();
  gathered_.append(frame_.data(), frame_.size());
  frame_ = {gathered_.data(), gathered_.size()};
}

bool KssFrameScanner::atEnd() {
  if (begin_ < end_) return false;
  keepFrame();
  return fill() != 1;
}

std::span<const std::uint8_t> KssFrameScanner::unescapedBytes() {
  // The frame text's tokens are its bytes, so unescaping the bytes gives
  // what UnescapeFrame gives on the text.
  if (!hasEscapes_) return frame_;
  if (!unescapedMade_) {
    unescaped_.clear();
    std::uint8_t* const start = unescaped_.reserveMore(frame_.size() + 16);
    const std::uint8_t* const end = unescapeKiss(frame_.data(), frame_.size(), start, droppedEscape_);
    unescaped_.grow(static_cast<std::size_t>(end - start));
    unescapedMade_ = true;
  }
  return {unescaped_.data(), unescaped_.size()};
}

bool KssFrameScanner::escapingAgainGivesTheBytes() {
  if (!hasEscapes_) return !fendInside_;
  unescapedBytes();
  return !droppedEscape_ && !fendInside_;
}

namespace {

std::string_view textOf(std::span<const std::uint8_t> bytes, ScratchBuffer<char>& text) {
  text.clear();
  writeFrameText(bytes.data(), bytes.size(), text.reserveMore(3 * bytes.size()));
  text.grow(3 * bytes.size());
  return {text.data(), text.size()};
}

}  // namespace

std::string_view KssFrameScanner::text() {
  if (!textMade_) textOf(frame_, text_);
  textMade_ = true;
  return {text_.data(), text_.size()};
}

std::string_view KssFrameScanner::unescapedText() {
  if (!hasEscapes_) return text();
  if (!unescapedTextMade_) textOf(unescapedBytes(), unescapedText_);
  unescapedTextMade_ = true;
  return {unescapedText_.data(), unescapedText_.size()};
}

bool KssFrameScanner::isSatelliteFrame() const {
  // Bytes 8 to 12, the first five characters of the AX.25 source callsign
  // shifted left by one bit: K, R, V, L, 2. (Characters 22 to 35 of the
  // frame's text are "96 A4 AC 98 64".)
  static constexpr std::uint8_t source[] = {0x96, 0xA4, 0xAC, 0x98, 0x64};
  return frame_.size() >= 12 && std::memcmp(frame_.data() + 7, source, sizeof source) == 0;
}

// ---- frame texts ---------------------------------------------------------

FrameText UnescapeFrame(std::string_view text) {
  // Token by token, three characters at a time: only a whole "DB " is an
  // escape, and the pair after it goes with it.
  FrameText result;
  for (std::size_t p = 0; p < text.size(); p += 3) {
    const auto token = text.substr(p, 3);
    if (token != "DB ") {
      result += token;
      continue;
    }
    p += 3;
    const auto escaped = p < text.size() ? text.substr(p, 2) : std::string_view{};
    if (escaped == "DC") result += "C0 ";
    if (escaped == "DD") result += "DB ";
  }
  return result;
}

std::string exportPathFor(const std::string& startDirectory, const std::string& capturePath) {
  const auto slash = capturePath.find_last_of('/');
  std::string name = slash == std::string::npos ? capturePath : capturePath.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string::npos) name.erase(dot);
  return startDirectory + "/" + name + ".HEX";
}

// ---- ReadKssFile ---------------------------------------------------------

namespace {

// The lists keep their memory when emptied, for the next capture; what an
// earlier, larger capture left goes back once this one is read.
void releaseUnusedMemory(DecoderState& state) {
  state.SatelliteFramesEscaped.releaseUnusedMemory();
  state.SatelliteFrames.releaseUnusedMemory();
  state.TimestampRecords.releaseUnusedMemory();
}

}  // namespace

KssCapture ReadKssFile(DecoderState& state, const std::string& path) {
  CaptureFile file(path);
  state.SatelliteFramesEscaped.clear();
  state.SatelliteFrames.clear();
  state.TimestampRecords.clear();
  state.SatelliteFrameCount = 0;
  state.HexExportPath = exportPathFor(state.StartDirectory, path);
  KssCapture capture(std::move(file));
  if (capture.isEmpty()) {
    capture.file_.close();
    releaseUnusedMemory(state);
  }
  return capture;
}

void KssCapture::readFrames(DecoderState& state, const FrameCountCallback& onFrameCompleted) {
  if (auto failure = readAvailableFrames(state, onFrameCompleted)) throw *failure;
}

std::optional<Failure> KssCapture::readAvailableFrames(DecoderState& state,
                                                       const FrameCountCallback& onFrameCompleted) {
  if (empty_) return std::nullopt;
  if (!state.StartDirectory.empty()) {
    // The working directory goes back to where the program started; a
    // failure to do so changes nothing that matters.
    [[maybe_unused]] const int ignored = ::chdir(state.StartDirectory.c_str());
  }

  KssFrameScanner scanner(file_);
  std::uint8_t command = 0;
  while (scanner.next(command)) {
    if (scanner.isSatelliteFrame()) {
      // Unescaping each frame as it is filed gives the same list as
      // unescaping them all after the read, and keeps the frames read before
      // a failure. The frames are kept as their bytes, a third of their
      // texts, and each text is made when the frame is first read: the window
      // reads frame 1 and the frames its selector steps to, the export passes
      // them on without keeping them. The escaped frames share those bytes: a
      // frame without escapes as they are, one with escapes escaped again
      // when read, as long as that gives back the bytes read; otherwise its
      // own bytes are kept.
      state.SatelliteFrames.appendTextOfWhenRead(scanner.unescapedBytes());
      if (!scanner.hasEscapes()) {
        state.SatelliteFramesEscaped.appendLastOf(state.SatelliteFrames);
      } else if (scanner.escapingAgainGivesTheBytes()) {
        state.SatelliteFramesEscaped.appendEscapedOfLastOf(state.SatelliteFrames);
      } else {
        state.SatelliteFramesEscaped.appendTextOfWhenRead(scanner.bytes());
      }
      ++state.SatelliteFrameCount;
    }
    // The records are read one at a time, if at all: they are kept as bytes,
    // a third of their texts, until they are.
    if (command == kTimestampCommand) state.TimestampRecords.appendTextOfWhenRead(scanner.bytes());
    if (onFrameCompleted) onFrameCompleted(state.SatelliteFrameCount);
    if (scanner.atEnd()) break;
  }
  file_.close();
  releaseUnusedMemory(state);
  return scanner.failure();
}

}  // namespace krvl2
