// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/live_archiver.h"

#include <unistd.h>

#include <cerrno>

#include "formats/visible_text.h"

namespace krvl2::cli {

// The import is not told yet: the next call decides whether the name is a followed file
// (captureFile) or a capture of beacons of its own (beacon).
void LiveArchiver::begin(const std::string& name) {
  name_ = name;
  named_ = true;
  begun_ = false;
  printer_.begin(name);
}

// Only right after begin() does the descriptor go to the import as the capture's file.
void LiveArchiver::captureFile(int descriptor) {
  if (named_) import_.beginFile(name_, descriptor);
  named_ = false;
  begun_ = true;
  printer_.captureFile(descriptor);
}

void LiveArchiver::beacon(std::int64_t number, std::string_view frame, std::string_view record) {
  if (named_) {
    import_.beginBeacons(name_);
    named_ = false;
    begun_ = true;
  }
  import_.beacon(number, frame, record);
  printer_.beacon(number, frame, record);
}

// Growth of the file reaches the import only once the import was begun.
void LiveArchiver::captureSize(std::uint64_t bytes) {
  if (begun_) import_.fileReaches(bytes);
  printer_.captureSize(bytes);
}

// Both flags are reset, so the next begin() starts afresh.
void LiveArchiver::end(std::int64_t beacons) {
  if (begun_) import_.end();
  named_ = begun_ = false;
  printer_.end(beacons);
}

// Each notice is made visible and written whole, retrying on EINTR; on another error or a zero
// write the rest is dropped.
archive::LiveImport::Notice noticesTo(int errorFd) {
  return [errorFd](const std::string& subject, const std::string& message) {
    const std::string line = formats::visibleText("krvl2-dump: " + subject + ": " + message) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
      const auto written = ::write(errorFd, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
  };
}

}  // namespace krvl2::cli
