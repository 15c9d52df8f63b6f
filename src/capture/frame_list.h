// SPDX-License-Identifier: GPL-3.0-or-later
// An ordered list of frame texts: empty it, append, read by index from 0.
//
// Reading at or past the end (or before the start) gives the empty text, never
// an error. Entries read back whole, however long. The texts live in large
// blocks rather than one allocation each, so that a capture of millions of
// frames costs little more than its characters, and they never move: a text
// read from the list stays valid until the list is emptied or goes away,
// whatever is appended meanwhile. An emptied list keeps its memory for the
// next entries, until it is told to give back what they did not need.
//
// Besides a text, an entry can be appended as the frame text of some bytes,
// written straight into the list; as bytes that become their frame text only
// when the entry is first read (a third of the memory, and of the work, for a
// list whose entries are read one at a time, if at all); as the very text or
// bytes of another list's last entry, sharing its memory; or as that entry
// escaped, made only when first read.
// Since a first read may make a text, a list must not be read from two
// threads at once. A reader that passes every entry on once (the export)
// reads them without keeping the texts it makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace krvl2 {

class FrameList {
 public:
  FrameList();
  ~FrameList();
  FrameList(FrameList&&) noexcept;
  FrameList& operator=(FrameList&&) noexcept;

  // Empties the list; it keeps its memory for the entries to come.
  void clear();
  // Gives back the memory that the entries since the list was last emptied
  // do not take.
  void releaseUnusedMemory();

  void append(std::string_view text);
  // The frame text of `bytes`.
  void appendTextOf(std::span<const std::uint8_t> bytes);
  // The frame text of `bytes`, kept as the bytes until the entry is read.
  void appendTextOfWhenRead(std::span<const std::uint8_t> bytes);
  // The text of the last entry of `other` (the empty text when it has none),
  // sharing its memory, be it the text or the bytes it is made of; `other`
  // may be emptied or go away first.
  void appendLastOf(const FrameList& other);
  // The frame text of the bytes of the last entry of `other` KISS-escaped,
  // C0 as DB DC and DB as DB DD; made from that entry when first read.
  void appendEscapedOfLastOf(const FrameList& other);

  std::string_view at(std::int64_t index) const;
  // The text that at() gives, but a text not made yet is made in `room`
  // instead of the list, and valid only until `room` changes.
  std::string_view readWithoutKeeping(std::int64_t index, std::string& room) const;
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  class Store;
  struct Entry {
    const char* data;
    // The length of the text, or with kKeptAsBytes the number of bytes kept.
    std::uint64_t size;
  };
  static constexpr std::uint64_t kKeptAsBytes = std::uint64_t{1} << 63;
  // A text or bytes that live in another list's store.
  static constexpr std::uint64_t kShared = std::uint64_t{1} << 62;
  // With kShared: the text, or the bytes, to escape when the entry is read.
  static constexpr std::uint64_t kToEscape = std::uint64_t{1} << 61;
  static constexpr std::uint64_t kFlags = kKeptAsBytes | kShared | kToEscape;

  // The other list's last entry when it is a text or bytes of its own, which
  // an entry of this list may then share; with a size of 0 otherwise.
  Entry shareLastOf(const FrameList& other);
  // Whether the entry's text is still to be made, and making it.
  static bool toMake(const Entry& entry) { return (entry.size & (kKeptAsBytes | kToEscape)) != 0; }
  static std::size_t madeTextSize(const Entry& entry);
  static char* makeText(const Entry& entry, char* out);
  static constexpr std::size_t kChunkBits = 12;
  static constexpr std::size_t kChunkEntries = std::size_t{1} << kChunkBits;

  Store& store() const;
  Entry& slot(std::size_t index) const { return chunks_[index >> kChunkBits][index & (kChunkEntries - 1)]; }
  void push(Entry entry) {
    if (size_ == chunks_.size() * kChunkEntries) addChunk();
    slot(size_++) = entry;
  }
  void addChunk();

  // The texts and kept bytes of this list, and those of other lists that
  // entries share.
  mutable std::shared_ptr<Store> store_;
  std::vector<std::shared_ptr<const Store>> sharedStores_;
  // Entries in chunks that never move, so that the list grows without copying.
  std::vector<std::unique_ptr<Entry[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace krvl2
