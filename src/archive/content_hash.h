// SPDX-License-Identifier: GPL-3.0-or-later
// What identifies a capture in the archive: the SHA-256 of its bytes, so that
// a capture fed twice, under any name or through a pipe, is recognised as the
// same content.
//
// A capture that grows (a logger still writing, a record appended to by a
// later session) is the same capture: its content begins with the whole
// content of the capture as it was imported before. So while a content is
// hashed, the hash of its first bytes is taken at the size of each capture of
// the archive, and compared with that capture's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/capture_input.h"

namespace krvl2::archive {

struct CaptureContent {
  std::string sha256;  // 64 lower-case hex digits, as sha256sum prints them
  std::uint64_t size = 0;
};

// A capture of the archive, as the content of another may begin with it.
struct KnownCapture {
  std::int64_t id = 0;
  CaptureContent content;
  // Its satellite frames, numbered 1 to framesKept, whose receptions are
  // in the archive.
  std::int64_t framesKept = 0;
};

// The hash of bytes given piece by piece.
class ContentHash {
 public:
  ContentHash();
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;

  // The captures whose content the bytes to come may begin with. Only before
  // the first add(); captures of no bytes are passed over, since every
  // content begins with them.
  void expect(std::vector<KnownCapture> known);

  void add(std::span<const std::uint8_t> bytes);
  // The content so far; more may be added after.
  CaptureContent current() const;
  CaptureContent finish();

  // The longest of the expected captures that the content so far begins
  // with, or none. One of the same size is the same content.
  const KnownCapture* longestBeginning() const { return longest_; }

 private:
  struct Context;
  void compareAtBoundary();

  std::unique_ptr<Context> context_;
  std::uint64_t size_ = 0;
  std::vector<KnownCapture> known_;  // by size
  std::size_t nextKnown_ = 0;
  const KnownCapture* longest_ = nullptr;
};

// Reads a regular file's content to its end, from where its reading starts,
// into `hash`. Throws the read failure.
void hashContent(const CaptureInput& input, ContentHash& hash);
CaptureContent contentOf(const CaptureInput& input);

}  // namespace krvl2::archive
