// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/frame_list.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "capture/copy_bytes.h"
#include "capture/frame_text.h"
#include "capture/kiss_bytes.h"

namespace krvl2 {

namespace {

// The frame text of a frame text's bytes KISS-escaped: "C0 " as "DB DC ",
// "DB " as "DB DD ", token by token.
bool isToken(std::string_view text, std::size_t p, char first, char second) {
  return text[p] == first && text[p + 1] == second;
}

std::size_t escapedTextSize(std::string_view text) {
  std::size_t size = text.size();
  for (std::size_t p = 0; p + 3 <= text.size(); p += 3) {
    if (isToken(text, p, 'C', '0') || isToken(text, p, 'D', 'B')) size += 3;
  }
  return size;
}

char* writeEscapedText(std::string_view text, char* out) {
  std::size_t p = 0;
  for (; p + 3 <= text.size(); p += 3) {
    if (isToken(text, p, 'C', '0') || isToken(text, p, 'D', 'B')) {
      std::memcpy(out, text[p] == 'C' ? "DB DC " : "DB DD ", 6);
      out += 6;
    } else {
      std::memcpy(out, text.data() + p, 3);
      out += 3;
    }
  }
  // A cut token at the end stays as it is.
  std::memcpy(out, text.data() + p, text.size() - p);
  return out + (text.size() - p);
}

// The same for bytes: the frame text of the bytes KISS-escaped.
std::size_t escapedTextSize(const std::uint8_t* bytes, std::size_t count) {
  std::size_t size = 3 * count;
  for (std::size_t k = 0; k < count; ++k) {
    if (bytes[k] == kKissFend || bytes[k] == kKissFesc) size += 3;
  }
  return size;
}

char* writeEscapedText(const std::uint8_t* bytes, std::size_t count, char* out) {
  std::size_t plain = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (bytes[k] != kKissFend && bytes[k] != kKissFesc) continue;
    writeFrameText(bytes + plain, k - plain, out);
    out += 3 * (k - plain);
    std::memcpy(out, bytes[k] == kKissFend ? "DB DC " : "DB DD ", 6);
    out += 6;
    plain = k + 1;
  }
  writeFrameText(bytes + plain, count - plain, out);
  return out + 3 * (count - plain);
}

constexpr std::size_t kFirstBlock = 1 << 16;
constexpr std::size_t kLargestBlock = 1 << 26;
// Memory is made present this much at a time ahead of the texts written into
// it: one call for many pages costs the kernel far less than a fault for each.
constexpr std::size_t kPopulateStep = 1 << 21;
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

}  // namespace

// Mapped blocks of characters, handed out in pieces that never move. When
// the list is emptied its blocks are handed out again from the first, so that
// the next capture finds its memory present instead of paying the kernel to
// clear and map it page by page.
class FrameList::Store {
 public:
  Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    for (const Block& block : blocks_) ::munmap(block.data, block.size);
  }

  // Room for `size` characters; a piece never straddles two blocks.
  char* take(std::size_t size) {
    if (blocks_.empty() || blocks_[current_].size - used_ < size) nextBlock(size);
    Block& block = blocks_[current_];
    char* const place = block.data + used_;
    used_ += size;
    if (used_ > block.populated) {
      // Where the system cannot do this, the pages arrive one fault at a time.
      const auto end = std::min(block.size, std::max(block.populated + kPopulateStep, used_));
      ::madvise(block.data + block.populated, end - block.populated, MADV_POPULATE_WRITE);
      block.populated = end;
    }
    return place;
  }

  // Everything handed out is free again; the blocks stay.
  void reuse() {
    current_ = 0;
    used_ = 0;
  }

  // Gives back the blocks that nothing handed out since reuse() lies in.
  void releaseUnused() {
    const std::size_t kept = used_ == 0 && current_ == 0 ? 0 : current_ + 1;
    for (std::size_t i = kept; i < blocks_.size(); ++i) {
      ::munmap(blocks_[i].data, blocks_[i].size);
      allocated_ -= blocks_[i].size;
    }
    blocks_.resize(std::min(kept, blocks_.size()));
  }

 private:
  struct Block {
    char* data;
    std::size_t size;
    std::size_t populated;  // made present from the start up to here
  };

  // Moves on to the next kept block when it is large enough, or to a new one.
  void nextBlock(std::size_t atLeast) {
    const std::size_t next = blocks_.empty() ? 0 : current_ + 1;
    if (next >= blocks_.size() || blocks_[next].size < atLeast) {
      // Blocks grow with the list, so that a small capture takes little
      // memory and a large one few blocks.
      const std::size_t size = std::max(std::clamp(allocated_, kFirstBlock, kLargestBlock), atLeast);
      blocks_.reserve(blocks_.size() + 1);
      void* const memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (memory == MAP_FAILED) throw std::bad_alloc();
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(next), {static_cast<char*>(memory), size, 0});
      allocated_ += size;
    }
    current_ = next;
    used_ = 0;
  }

  std::vector<Block> blocks_;
  std::size_t allocated_ = 0;
  std::size_t current_ = 0;
  std::size_t used_ = 0;
};

FrameList::FrameList() = default;
FrameList::~FrameList() = default;
FrameList::FrameList(FrameList&& other) noexcept
    : store_(std::move(other.store_)),
      sharedStores_(std::move(other.sharedStores_)),
      chunks_(std::move(other.chunks_)),
      size_(std::exchange(other.size_, 0)) {}

FrameList& FrameList::operator=(FrameList&& other) noexcept {
  store_ = std::move(other.store_);
  sharedStores_ = std::move(other.sharedStores_);
  chunks_ = std::move(other.chunks_);
  size_ = std::exchange(other.size_, 0);
  return *this;
}

FrameList::Store& FrameList::store() const {
  if (!store_) store_ = std::make_shared<Store>();
  return *store_;
}

void FrameList::addChunk() { chunks_.push_back(std::make_unique_for_overwrite<Entry[]>(kChunkEntries)); }

void FrameList::clear() {
  sharedStores_.clear();
  // Memory that another list still shares texts in is left to it.
  if (store_ && store_.use_count() == 1) {
    store_->reuse();
  } else {
    store_.reset();
  }
  size_ = 0;
}

void FrameList::releaseUnusedMemory() {
  if (store_ && store_.use_count() == 1) store_->releaseUnused();
  chunks_.resize((size_ + kChunkEntries - 1) / kChunkEntries);
}

void FrameList::append(std::string_view text) {
  if (text.empty()) {
    push({nullptr, 0});
    return;
  }
  char* const place = store().take(text.size());
  std::memcpy(place, text.data(), text.size());
  push({place, text.size()});
}

void FrameList::appendTextOf(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    push({nullptr, 0});
    return;
  }
  char* const place = store().take(3 * bytes.size());
  writeFrameText(bytes.data(), bytes.size(), place);
  push({place, 3 * bytes.size()});
}

void FrameList::appendTextOfWhenRead(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    push({nullptr, 0});
    return;
  }
  char* const place = store().take(bytes.size());
  copyBytes(place, bytes.data(), bytes.size());
  push({place, bytes.size() | kKeptAsBytes});
}

FrameList::Entry FrameList::shareLastOf(const FrameList& other) {
  if (other.empty()) return {nullptr, 0};
  const Entry last = other.slot(other.size_ - 1);
  // Only a text or bytes of the other list's own are shared, so that the one
  // store it names is all this list must keep.
  if ((last.size & ~kFlags) == 0 || (last.size & kShared) != 0) return {nullptr, 0};
  if (sharedStores_.empty() || sharedStores_.back() != other.store_) sharedStores_.push_back(other.store_);
  return last;
}

void FrameList::appendLastOf(const FrameList& other) {
  const Entry shared = shareLastOf(other);
  if (shared.size == 0) {
    append(other.at(static_cast<std::int64_t>(other.size_) - 1));
  } else {
    push({shared.data, shared.size | kShared});
  }
}

void FrameList::appendEscapedOfLastOf(const FrameList& other) {
  const Entry shared = shareLastOf(other);
  if (shared.size == 0) {
    const std::string_view text = other.at(static_cast<std::int64_t>(other.size_) - 1);
    if (text.empty()) {
      push({nullptr, 0});
      return;
    }
    char* const place = store().take(escapedTextSize(text));
    push({place, static_cast<std::size_t>(writeEscapedText(text, place) - place)});
  } else {
    push({shared.data, shared.size | kShared | kToEscape});
  }
}

std::size_t FrameList::madeTextSize(const Entry& entry) {
  const std::size_t size = entry.size & ~kFlags;
  const bool escape = (entry.size & kToEscape) != 0;
  if ((entry.size & kKeptAsBytes) != 0) {
    return escape ? escapedTextSize(reinterpret_cast<const std::uint8_t*>(entry.data), size) : 3 * size;
  }
  return escape ? escapedTextSize({entry.data, size}) : size;
}

char* FrameList::makeText(const Entry& entry, char* out) {
  const std::size_t size = entry.size & ~kFlags;
  const bool escape = (entry.size & kToEscape) != 0;
  if ((entry.size & kKeptAsBytes) != 0) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry.data);
    if (escape) return writeEscapedText(bytes, size, out);
    writeFrameText(bytes, size, out);
    return out + 3 * size;
  }
  if (escape) return writeEscapedText({entry.data, size}, out);
  copyBytes(out, entry.data, size);
  return out + size;
}

std::string_view FrameList::at(std::int64_t index) const {
  if (index < 0 || static_cast<std::uint64_t>(index) >= size_) return {};
  Entry& entry = slot(static_cast<std::size_t>(index));
  if (toMake(entry)) {
    char* const text = store().take(madeTextSize(entry));
    entry = {text, static_cast<std::size_t>(makeText(entry, text) - text)};
  }
  return {entry.data, static_cast<std::size_t>(entry.size & ~kFlags)};
}

std::string_view FrameList::readWithoutKeeping(std::int64_t index, std::string& room) const {
  if (index < 0 || static_cast<std::uint64_t>(index) >= size_) return {};
  const Entry& entry = slot(static_cast<std::size_t>(index));
  if (!toMake(entry)) return {entry.data, static_cast<std::size_t>(entry.size & ~kFlags)};
  room.resize(madeTextSize(entry));
  room.resize(static_cast<std::size_t>(makeText(entry, room.data()) - room.data()));
  return room;
}

}  // namespace krvl2
