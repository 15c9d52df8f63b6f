// SPDX-License-Identifier: GPL-3.0-or-later
#include "export/unfinished_files.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

namespace krvl2 {

namespace {

// A path is written while its slot is taken but not ready, and read by the
// handler only once ready: the flags are lock-free atomics, which a signal
// handler may use.
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<bool> ready{false};
  char path[4096];
};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr std::size_t kSlots = 8;
Slot slots[kSlots];

extern "C" void removeAndEnd(int signal) {
  for (Slot& slot : slots) {
    if (slot.ready.load()) ::unlink(slot.path);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

UnfinishedFile::UnfinishedFile(const std::string& path) {
  if (path.size() >= sizeof slots[0].path) return;
  for (std::size_t i = 0; i < kSlots; ++i) {
    if (slots[i].taken.exchange(true)) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].ready.store(true);
    slot_ = static_cast<std::ptrdiff_t>(i);
    return;
  }
}

UnfinishedFile::~UnfinishedFile() {
  if (slot_ < 0) return;
  Slot& slot = slots[slot_];
  slot.ready.store(false);
  slot.taken.store(false);
}

void removeUnfinishedFilesOnSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = removeAndEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

}  // namespace krvl2
