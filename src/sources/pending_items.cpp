// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/pending_items.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace krvl2::sources {

namespace {

bool isOfKind(KissFramer& framer, PendingItems::Kind kind) {
  return kind == PendingItems::Kind::SatelliteFrames ? framer.isSatelliteFrame() : framer.isRecord();
}

void setItem(PendingItems::Item& item, FrameStream& stream, PendingItems::Kind kind) {
  const auto data = stream.framer().data();
  if (kind == PendingItems::Kind::SatelliteFrames) {
    setKissUnescaped(item.bytes, data);
  } else {
    item.bytes.assign(data.begin(), data.end());
  }
  item.start = stream.frameStart();
  item.end = stream.frameEnd();
}

PendingItems::Item itemOf(FrameStream& stream, PendingItems::Kind kind) {
  PendingItems::Item item;
  setItem(item, stream, kind);
  return item;
}

// An unnamed file in the temporary directory, gone when it is closed.
int openTemporaryFile() {
  const char* directory = std::getenv("TMPDIR");
  const std::string base = directory && *directory ? directory : "/tmp";
  int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string pattern = base + "/krvl2-dump-XXXXXX";
  fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw ioFailure(errno);
  ::unlink(pattern.c_str());
  return fd;
}

}  // namespace

class PendingItems::Overflow {
 public:
  virtual ~Overflow() = default;
  // Adds the item that `stream` has just completed; `item` is it when
  // already made, or nothing.
  virtual void push(FrameStream& stream, std::optional<Item> item) = 0;
  virtual void pop(Item& item) = 0;
  // Called when the last item was taken.
  virtual void clear() = 0;
};

namespace {

// A regular file holds the items already: read it again from the first.
class ReplayOverflow : public PendingItems::Overflow {
 public:
  ReplayOverflow(const CaptureInput& input, PendingItems::Kind kind, std::size_t largestFrame)
      : input_(input), kind_(kind), largestFrame_(largestFrame) {}

  void push(FrameStream& stream, std::optional<PendingItems::Item>) override {
    if (!stream_) stream_.emplace(input_, KissFramer::forCaptures(largestFrame_), stream.frameStart(), true);
  }

  void pop(PendingItems::Item& item) override {
    for (;;) {
      const auto step = stream_->next();
      if (step == FrameStream::Step::Frame) {
        if (!isOfKind(stream_->framer(), kind_)) continue;
        setItem(item, *stream_, kind_);
        return;
      }
      // The capture changed under the reader since it was first read.
      if (stream_->failure()) throw *stream_->failure();
      throw readBeyondEndOfFile();
    }
  }

  void clear() override { stream_.reset(); }

 private:
  const CaptureInput& input_;
  PendingItems::Kind kind_;
  std::size_t largestFrame_;
  std::optional<FrameStream> stream_;
};

// A stream cannot be read again: its items go to a temporary file.
class SpillOverflow : public PendingItems::Overflow {
 public:
  explicit SpillOverflow(PendingItems::Kind kind) : kind_(kind) {}
  ~SpillOverflow() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void push(FrameStream& stream, std::optional<PendingItems::Item> made) override {
    if (fd_ < 0) fd_ = openTemporaryFile();
    const PendingItems::Item item = made ? std::move(*made) : itemOf(stream, kind_);
    const Header header{item.start, item.end, item.bytes.size()};
    const auto* head = reinterpret_cast<const char*>(&header);
    writeBuffer_.append(head, sizeof header);
    writeBuffer_.append(reinterpret_cast<const char*>(item.bytes.data()), item.bytes.size());
    if (writeBuffer_.size() >= kWriteBlock) flush();
  }

  void pop(PendingItems::Item& item) override {
    Header header{};
    readExactly(&header, sizeof header);
    item.start = header.start;
    item.end = header.end;
    item.bytes.resize(header.length);
    if (header.length > 0) readExactly(item.bytes.data(), header.length);
  }

  void clear() override {
    writeBuffer_.clear();
    written_ = readOffset_ = 0;
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) throw ioFailure(errno);
  }

 private:
  struct Header {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t length;
  };
  static constexpr std::size_t kWriteBlock = std::size_t{1} << 16;

  void flush() {
    std::size_t done = 0;
    while (done < writeBuffer_.size()) {
      const auto wrote = ::pwrite(fd_, writeBuffer_.data() + done, writeBuffer_.size() - done,
                                  static_cast<off_t>(written_ + done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        throw ioFailure(errno);
      }
      done += static_cast<std::size_t>(wrote);
    }
    written_ += writeBuffer_.size();
    writeBuffer_.clear();
  }

  void readExactly(void* into, std::size_t count) {
    if (readOffset_ + count > written_) flush();
    auto* out = static_cast<char*>(into);
    while (count > 0) {
      const auto got = ::pread(fd_, out, count, static_cast<off_t>(readOffset_));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw ioFailure(errno);
      if (got == 0) throw readBeyondEndOfFile();
      out += got;
      count -= static_cast<std::size_t>(got);
      readOffset_ += static_cast<std::uint64_t>(got);
    }
  }

  PendingItems::Kind kind_;
  int fd_ = -1;
  std::string writeBuffer_;
  std::uint64_t written_ = 0;
  std::uint64_t readOffset_ = 0;
};

}  // namespace

PendingItems::PendingItems(const CaptureInput& input, Kind kind, std::size_t memoryLimit, std::size_t largestFrame)
    : input_(input), kind_(kind), memoryLimit_(memoryLimit), largestFrame_(largestFrame) {}

PendingItems::~PendingItems() = default;

void PendingItems::push(FrameStream& stream) {
  ++count_;
  // Once items overflow, the later ones follow them there until all of them
  // have been taken, so that they keep their order.
  if (overflowCount_ == 0) {
    // The memory of an item taken earlier serves again.
    Item item = std::move(spare_);
    setItem(item, stream, kind_);
    // Each item costs its bytes and its place, so that items of no bytes
    // (frames too long to be kept) cannot pile up either.
    if (memory_.empty() || memoryBytes_ + sizeof(Item) + item.bytes.size() <= memoryLimit_) {
      memoryBytes_ += sizeof(Item) + item.bytes.size();
      memory_.push_back(std::move(item));
      return;
    }
    startOverflow();
    overflow_->push(stream, std::move(item));
  } else {
    overflow_->push(stream, {});
  }
  ++overflowCount_;
}

void PendingItems::startOverflow() {
  if (overflow_) return;
  if (input_.isRegularFile()) {
    overflow_ = std::make_unique<ReplayOverflow>(input_, kind_, largestFrame_);
  } else {
    overflow_ = std::make_unique<SpillOverflow>(kind_);
  }
}

void PendingItems::pop(Item& item) {
  --count_;
  if (!memory_.empty()) {
    std::swap(item, memory_.front());
    spare_ = std::move(memory_.front());
    memory_.pop_front();
    memoryBytes_ -= sizeof(Item) + item.bytes.size();
    return;
  }
  overflow_->pop(item);
  if (--overflowCount_ == 0) overflow_->clear();
}

}  // namespace krvl2::sources
