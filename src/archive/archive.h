// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry archive: every beacon of every capture imported into one
// SQLite database, each distinct frame once, with every time it was received.
//
// The database is this program's own: it carries an application id and a
// schema version in its header, and a file without them (another program's
// database, a text file) is refused before anything is written to it. It runs
// in WAL mode, so that other programs can read it while a capture is being
// imported. Each capture is imported in one transaction: after a crash or a
// kill it is in the archive whole or not at all. An archive of an earlier
// layout is brought up to this one's by the first transaction that writes to
// it, within that transaction.
//
// A new archive is made in one transaction that holds the write lock, and
// what the file holds is looked at again inside it: of several programs that
// make the same archive at once, one makes it and the others wait and use it.
// Another writer is waited for as long as it holds the lock (the lock goes
// with its process). Before anything is written, a quick check of the whole
// file finds damage; reading, SQLite's own findings do. A damaged archive is
// said so, and nothing is written into it. Reading opens the file read-only,
// so that an archive on a read-only medium or in another user's folder can be
// read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/capture_import.h"
#include "archive/content_hash.h"
#include "archive/reception_index.h"
#include "archive/sqlite.h"
#include "capture/capture_input.h"
#include "capture/failure.h"

namespace krvl2::archive {

class BeaconCursor;

// The start of a capture's import: the import, or nothing when the capture's
// content is in the archive already, or when the capture could not be read
// to be hashed (`unreadable` then tells why).
struct ImportStart {
  std::unique_ptr<CaptureImport> import;
  std::optional<Failure> unreadable;
};

class Archive {
 public:
  enum class Access {
    Read,   // the beacons only; a missing file is a failure, an empty one an empty archive
    Write,  // imports too; made when there is no file or an empty one
  };

  // Opens the archive at `path`. Throws a Failure when the file is not an
  // archive, one of a later schema, or damaged; the file is then left exactly
  // as it was. `waiting` is called once, the first time the archive waits
  // for another program's write lock for more than a moment.
  Archive(const std::string& path, Access access, std::function<void()> waiting = {});
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The captures imported, as the content of another may begin with one.
  std::vector<KnownCapture> knownCaptures();

  // Starts importing the capture read from `input`, whose path is
  // `capturePath`, to be given its satellite frames one by one. The import
  // holds the archive's write lock until it is finished or let go. A file is
  // hashed before it is read, so that content already in the archive is
  // passed over without the lock; anything else is hashed as it is read.
  // Throws the archive's failure.
  ImportStart beginImport(const std::string& capturePath, CaptureInput& input);

  // Begins a transaction that writes (BEGIN IMMEDIATE), bringing an archive
  // of an earlier layout up to date first.
  void beginWriting();

  Database& database() { return *database_; }

  // The servers that the receptions of the imports from now on are
  // forwarded to (their outbox), named as the outbox names them.
  void forwardTo(std::vector<std::string> urls) { forwardUrls_ = std::move(urls); }

  // The beacons in the order of their first reception, those received in
  // [since, until) (milliseconds UTC) when a span is given; without one,
  // those whose receptions carry no time follow, in the order they came in.
  std::unique_ptr<BeaconCursor> beacons(std::optional<std::int64_t> since, std::optional<std::int64_t> until);

  // Every capture, by id. Read while a cursor is open, it is of the same
  // moment as the cursor's beacons.
  std::vector<telemetry::CaptureName> captureNames();
  // Every reception of every beacon; read while a cursor is open, of the
  // same moment as the cursor's beacons.
  ReceptionIndex receptions();

 private:
  friend class BeaconCursor;
  struct Waiting;
  static int waitForLock(void* context, int count);
  // `walArchive`: the file was an archive in WAL mode when looked at.
  void openForWriting(bool walArchive);
  void openForReading(const std::string& path);
  // Refuses a database of another program or of a later schema.
  void checkHeader();

  std::unique_ptr<Waiting> waiting_;
  std::unique_ptr<Database> database_;
  std::vector<std::string> forwardUrls_;
};

// The archive's beacons one by one, each with its first reception.
class BeaconCursor {
 public:
  ~BeaconCursor();
  BeaconCursor(const BeaconCursor&) = delete;
  BeaconCursor& operator=(const BeaconCursor&) = delete;

  // Moves to the next beacon; false after the last.
  bool next();

  // The beacon's frame text and the time-stamp record of its first reception,
  // as the capture it came from handed them out.
  std::string_view frame() const { return frame_; }
  std::string_view record() const { return record_; }
  // The capture of the first reception: its id, its path as imported, the
  // number of satellite frames kept from it, and the number of this frame in it.
  std::int64_t captureId() const { return captureId_; }
  const std::string& capturePath() const { return capturePath_; }
  std::int64_t captureFrames() const { return captureFrames_; }
  std::int64_t frameNumber() const { return frameNumber_; }
  // The beacon's id in the archive.
  std::int64_t beaconId() const { return beaconId_; }

 private:
  friend class Archive;
  BeaconCursor(Archive& archive, std::optional<std::int64_t> since, std::optional<std::int64_t> until);

  Database& database_;
  Statement beacons_;
  std::string frame_;
  std::string record_;
  std::int64_t captureId_ = 0;
  std::string capturePath_;
  std::int64_t captureFrames_ = 0;
  std::int64_t frameNumber_ = 0;
  std::int64_t beaconId_ = 0;
};

}  // namespace krvl2::archive
