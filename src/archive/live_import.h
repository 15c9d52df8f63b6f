// SPDX-License-Identifier: GPL-3.0-or-later
// A capture still being received, kept in the archive as it arrives. Each
// beacon handed over is committed at once, with whatever arrived together
// with it, by a thread of the import's own in short transactions: whoever
// hands the beacons over (a live session, which records and prints them)
// never waits for the archive. While another program writes to the archive,
// the beacons wait in memory for as long as it takes, which is said once.
//
// The capture is a file, or the beacons alone:
// - A capture file (one recorded, or one followed as another program writes
//   it) is in the archive as the file: its row's content is the file's first
//   bytes, up to the last beacon stored, so that an import of the file later
//   adds nothing and a later session that appends to it continues it. What
//   the file held before is imported first, as an import of the file would
//   do it (a capture in the archive that the file begins with is grown);
//   beacons the archive keeps already are passed over when they are handed
//   over again. The file is made durable before the archive says it holds
//   more of it, so after a crash the file holds at least what its row says.
// - Beacons without a file are a capture named after where they came from
//   (a modem's address, a device), made when the first of them is stored;
//   its content is its beacons as a capture holds them, each after its
//   time-stamp record.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/forwarding.h"

namespace krvl2::archive {

namespace liveimport {
struct Event;
class Writer;
}  // namespace liveimport

class LiveImport {
 public:
  // Told on the import's own thread: a subject (the archive, a capture) and
  // what happened to it.
  using Notice = std::function<void(const std::string& subject, const std::string& message)>;

  // Opens the archive at `archivePath` (an archive file, made when missing,
  // or a PostgreSQL database, as openArchive() takes it). Throws its
  // failure; nothing is written to it yet. Each reception stored goes into
  // the outbox of each of `forwardUrls` in the same transaction, to be
  // forwarded by the station `station` (its callsign).
  LiveImport(const std::string& archivePath, Notice notice, std::vector<std::string> forwardUrls = {},
             std::string station = {});
  // Finishes, as finish() does.
  ~LiveImport();
  LiveImport(const LiveImport&) = delete;
  LiveImport& operator=(const LiveImport&) = delete;

  // The beacons that follow are those of the capture file `path`, open as
  // `descriptor` (opened again here, for reading only); what it holds now is
  // its content so far.
  void beginFile(const std::string& path, int descriptor);
  // The beacons that follow are a capture without a file, named `name`.
  void beginBeacons(const std::string& name);
  // Beacon `number` of the capture, as its frame text (escapes removed) with
  // its time-stamp record.
  void beacon(std::int64_t number, std::string_view frame, std::string_view record);
  // The capture file holds the frames of every beacon handed over within its
  // first `bytes`.
  void fileReaches(std::uint64_t bytes);
  // After the last beacon of the capture.
  void end();

  struct Outcome {
    bool began = false;          // a capture was begun at all
    std::int64_t stored = 0;     // receptions added
    std::int64_t notStored = 0;  // beacons the archive could not take
    std::string failure;         // why, when some could not
    std::int64_t waitedSeconds = 0;  // for another program writing to the archive
    ForwardingQueued forwarding;     // what went into the outbox
  };
  // Waits until every beacon handed over is stored, or cannot be (a failure
  // that lasts: tried for some seconds more, then given up).
  Outcome finish();

 private:
  using Event = liveimport::Event;

  void push(Event event);
  void run();

  std::unique_ptr<liveimport::Writer> writer_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Event> events_;
  bool closing_ = false;
  bool finished_ = false;
  Outcome outcome_;
  std::thread thread_;
};

}  // namespace krvl2::archive
