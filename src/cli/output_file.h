// SPDX-License-Identifier: GPL-3.0-or-later
// The file that -o names, written as the .HEX export is: into a new file
// beside it, which replaces the old one only once it is complete. A run that
// cannot write its output whole leaves an earlier file as it was.
//
// What is no regular file (a device such as /dev/null, a FIFO, a terminal)
// is written into as it is: replacing it by a file would destroy it, and it
// holds nothing to keep.
#pragma once

#include <optional>
#include <string>

#include "export/unfinished_files.h"

namespace krvl2::cli {

class OutputFile {
 public:
  // Creates the new file; throws the failure of creating it.
  explicit OutputFile(const std::string& path);
  // Removes the new file unless commit() succeeded.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }

  // Puts the new file, flushed to disk and closed, in the place of the old
  // one. Throws the failure of doing so, with the system's text for it.
  void commit();

 private:
  std::string target_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
  // Written into as it is, not replaced.
  bool direct_ = false;
  std::optional<UnfinishedFile> unfinished_;
};

// Whether `output` names the same file as `other` (both existing).
bool sameFile(const std::string& output, const std::string& other);

// Whether writing `output` would replace `other`: the same file by any path
// (a hard or a symbolic link), or, while neither exists yet, the same place
// (the same name in the same folder, however the paths spell it).
bool samePlace(const std::string& output, const std::string& other);

}  // namespace krvl2::cli
