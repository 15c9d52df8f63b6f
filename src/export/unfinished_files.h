// SPDX-License-Identifier: GPL-3.0-or-later
// New files being written beside the files they will replace (the .HEX
// export, krvl2-dump's -o output). Each removes itself when its writing fails;
// these are the ones to remove when a signal ends the program first, as
// Ctrl+C does, so that no hidden half-written file is left behind.
#pragma once

#include <cstddef>
#include <string>

namespace krvl2 {

// Marks a new file as unfinished while it lives. The mark is kept in a fixed
// table that a signal handler may read; a path too long for it, or more files
// at once than it holds, go unmarked.
class UnfinishedFile {
 public:
  explicit UnfinishedFile(const std::string& path);
  ~UnfinishedFile();
  UnfinishedFile(const UnfinishedFile&) = delete;
  UnfinishedFile& operator=(const UnfinishedFile&) = delete;

 private:
  std::ptrdiff_t slot_ = -1;
};

// Has SIGINT, SIGTERM and SIGHUP remove the unfinished files and then end the
// program as the signal would have; a signal that is ignored stays ignored.
// Called once at start-up.
void removeUnfinishedFilesOnSignals();

}  // namespace krvl2
