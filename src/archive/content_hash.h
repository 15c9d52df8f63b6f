// SPDX-License-Identifier: GPL-3.0-or-later
// What identifies a capture in the archive: the SHA-256 of its bytes, so that
// a capture fed twice, under any name or through a pipe, is recognised as the
// same content.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "capture/capture_input.h"

namespace krvl2::archive {

struct CaptureContent {
  std::string sha256;  // 64 lower-case hex digits, as sha256sum prints them
  std::uint64_t size = 0;
};

// The hash of bytes given piece by piece.
class ContentHash {
 public:
  ContentHash();
  ~ContentHash();
  ContentHash(const ContentHash&) = delete;
  ContentHash& operator=(const ContentHash&) = delete;

  void add(std::span<const std::uint8_t> bytes);
  CaptureContent finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::uint64_t size_ = 0;
};

// Reads a regular file's content to its end, from where its reading starts.
// Throws the read failure.
CaptureContent contentOf(const CaptureInput& input);

}  // namespace krvl2::archive
