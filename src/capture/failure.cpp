// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/failure.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace krvl2 {

namespace {

// Turns platform error codes into the user-facing text of Failure exceptions, in one of two
// wordings held in a process-wide atomic that setFileFailureWording sets and the message functions
// read. openFailure also checks with stat whether a missing file's parent directory exists, so
// that a bad path is reported apart from a missing file. systemFailure, readBeyondEndOfFile and
// outOfMemory ignore the wording.
std::atomic<FileFailureWording> wording{FileFailureWording::Window};

std::string parentDirectory(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // A path with no slash names a file in the working directory, so "." is checked; "/x" gives "/".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void setFileFailureWording(FileFailureWording chosen) { wording.store(chosen, std::memory_order_relaxed); }

std::string ioErrorMessage(int errorCode) {
  if (wording.load(std::memory_order_relaxed) == FileFailureWording::Cause) {
    switch (errorCode) {
      case ENOENT:
        return "File not found";
      case EACCES:
      case EPERM:
        return "File access denied";
      default:
        return std::strerror(errorCode);
    }
  }
  switch (errorCode) {
    case ENOENT:
      return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EISDIR:  // a directory cannot be opened as a capture or an export file
    case EROFS:
      return "File access denied";
    default:
      return "I/O error " + std::to_string(errorCode);
  }
}

Failure openFailure(int errorCode, const std::string& path) {
  // For "/data/none/a.hex" with no /data/none directory, ENOENT becomes ENOTDIR's window wording,
  // "Invalid filename".
  if (errorCode == ENOENT && !isDirectory(parentDirectory(path))) {
    if (wording.load(std::memory_order_relaxed) == FileFailureWording::Cause) return Failure("Folder not found");
    return Failure(ioErrorMessage(ENOTDIR));
  }
  return Failure(ioErrorMessage(errorCode));
}

Failure ioFailure(int errorCode) { return Failure(ioErrorMessage(errorCode)); }

Failure systemFailure(int errorCode) { return Failure(std::strerror(errorCode)); }

Failure readBeyondEndOfFile() { return Failure("Read beyond end of file"); }

Failure outOfMemory() { return Failure("Out of memory"); }

}  // namespace krvl2
