// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump's entry.
#include <unistd.h>

#include <csignal>
#include <new>
#include <string>
#include <vector>

#include "capture/failure.h"
#include "cli/dump.h"
#include "export/unfinished_files.h"

int main(int argc, char** argv) {
  // A write past a file-size limit, or into a pipe whose reader has gone,
  // fails like any other write: the export is reported and its new file
  // removed, the progress line wiped, instead of the program being killed.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  // Stopped by Ctrl+C in the middle of an export or of -o, the run leaves no
  // half-written file beside the one it was to replace.
  krvl2::removeUnfinishedFilesOnSignals();
  // Messages name what went wrong ("No space left on device", "Is a
  // directory") where the window keeps its table's texts.
  krvl2::setFileFailureWording(krvl2::FileFailureWording::Cause);
  try {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return krvl2::cli::runDump(arguments, STDOUT_FILENO, STDERR_FILENO);
  } catch (const std::bad_alloc&) {
    // Outside any capture; each capture reports its own.
    static constexpr char kMessage[] = "krvl2-dump: Out of memory\n";
    [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    return 1;
  } catch (const krvl2::Failure& failure) {
    // The run tells each failure where it happens; one that got this far is
    // still told, and ends the program as a failure, not as a crash.
    const std::string message = "krvl2-dump: " + failure.message() + "\n";
    [[maybe_unused]] const auto ignored = ::write(STDERR_FILENO, message.data(), message.size());
    return 1;
  }
}
