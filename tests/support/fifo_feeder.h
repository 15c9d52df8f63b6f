// SPDX-License-Identifier: GPL-3.0-or-later
// Bytes written into a FIFO by a thread of their own, in pieces, so that the
// reader at the other end meets them as a stream that arrives bit by bit.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "support/capture_builder.h"

namespace krvl2::testing {

class FifoFeeder {
 public:
  // Makes a FIFO at `path` and, once a reader opens it, writes `bytes` in
  // pieces of 1 to `largestPiece` bytes (chosen from `seed`), then closes it.
  FifoFeeder(const std::string& path, Bytes bytes, std::size_t largestPiece, unsigned seed = 1);
  // Waits for the writer, opening the FIFO itself if no reader ever did.
  ~FifoFeeder();
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

 private:
  std::string path_;
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
  std::thread writer_;
};

}  // namespace krvl2::testing
