// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>

#include "capture/failure.h"

namespace krvl2::cli {

namespace {

// A symbolic link is followed, so that the file it points to gets the output
// and the link stays.
std::string fileToReplace(const std::string& path) {
  // lstat does not follow the link, so it tells a symbolic link apart. realpath then resolves the
  // whole chain. If it fails (a dangling link), the path is returned as given and the link itself
  // is what gets replaced.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      std::string result(resolved);
      std::free(resolved);
      return result;
    }
  }
  return path;
}

// Where a file of that path is made: its symbolic links followed, in its
// folder's own path.
std::string placeOf(std::string path) {
  // At most 40 hops, so a loop of links ends. Links are followed by their text, which also works
  // for targets that do not exist yet.
  for (int links = 0; links < 40; ++links) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
    char target[PATH_MAX];
    const auto length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0) break;
    const std::string to(target, static_cast<std::size_t>(length));
    const auto slash = path.find_last_of('/');
    // A relative target is taken from the link's folder, e.g. link "out/x" to "../y" becomes
    // "out/../y".
    path = to.front() == '/' || slash == std::string::npos ? to : path.substr(0, slash + 1) + to;
  }
  const auto slash = path.find_last_of('/');
  // "/a" gives the folder "/", and a bare "a" gives ".".
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char* resolved = ::realpath(folder.c_str(), nullptr);
  // If the folder cannot be resolved, the path is compared as spelled.
  if (!resolved) return path;
  std::string place = std::string(resolved) + "/" + name;
  std::free(resolved);
  return place;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : target_(fileToReplace(path)) {
  struct stat existing {};
  // stat follows links, so this checks what the path finally names. An existing device, FIFO or
  // terminal is opened and written in place.
  if (::stat(target_.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) throw openFailure(errno, path);
    direct_ = true;
    return;
  }
  const auto slash = target_.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // For example, "/tmp/a.txt" gives "/tmp/.a.txt.XXXXXX". It sits in the same folder, so the later
  // rename stays on one filesystem.
  path_ = (slash == std::string::npos ? "" : directory) + "." + name + ".XXXXXX";
  fd_ = ::mkstemp(path_.data());
  if (fd_ < 0) throw openFailure(errno, path);
  unfinished_.emplace(path_);
  // mkstemp makes the file private; the output gets the rights of the file it
  // replaces, or those of any new file.
  struct stat old {};
  mode_t mode = 0;
  if (::stat(target_.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    // umask can only be read by setting it, so it is restored at once. With mask 022, a new file
    // gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  ::fchmod(fd_, mode);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  // A direct target is never unlinked: it is not a file this object made.
  if (!committed_ && !direct_) ::unlink(path_.c_str());
}

void OutputFile::commit() {
  if (direct_) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) throw systemFailure(errno);
    committed_ = true;
    return;
  }
  // EINVAL from fsync is not counted as a failure.
  if (::fsync(fd_) != 0 && errno != EINVAL) throw systemFailure(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) throw systemFailure(errno);
  // rename swaps in the complete file, so the old file stays whole until this step.
  if (::rename(path_.c_str(), target_.c_str()) != 0) throw systemFailure(errno);
  committed_ = true;
  unfinished_.reset();
}

bool sameFile(const std::string& output, const std::string& other) {
  struct stat a {};
  struct stat b {};
  return ::stat(output.c_str(), &a) == 0 && ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

bool samePlace(const std::string& output, const std::string& other) {
  struct stat a {};
  struct stat b {};
  const bool outputExists = ::stat(output.c_str(), &a) == 0;
  const bool otherExists = ::stat(other.c_str(), &b) == 0;
  // Once either path exists, only device and inode decide. If just one of them exists, the answer
  // is false.
  if (outputExists || otherExists) return outputExists && otherExists && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  return placeOf(output) == placeOf(other);
}

}  // namespace krvl2::cli
