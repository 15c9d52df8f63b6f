// SPDX-License-Identifier: GPL-3.0-or-later
// A temporary file that text is appended to while beacons are read, and that
// is read back once, in order, when the page is written. The report's data and
// its table grow with the number of beacons; kept on disk rather than in
// memory, a report of any number of beacons costs little memory.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace krvl2::report {

class Spool {
 public:
  // Throws a Failure when no temporary file can be made. What is appended
  // waits in memory until `bufferSize` bytes are there.
  explicit Spool(std::size_t bufferSize = std::size_t{1} << 20);
  ~Spool();
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  void append(std::string_view text);

  // The file's descriptor, for a writer of its own (such as a Console) that
  // appends to it; that writer must be flushed before readBack().
  int fd() const { return fd_; }

  // Hands out everything written, in pieces, from the start. Throws a Failure
  // when writing or reading the file failed.
  void readBack(const std::function<void(std::string_view)>& piece);

 private:
  void flush();

  int fd_ = -1;
  std::size_t bufferSize_;
  std::string buffer_;
  int error_ = 0;
};

}  // namespace krvl2::report
