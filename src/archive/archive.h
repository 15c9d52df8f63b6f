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
#include "archive/engine.h"
#include "archive/reception_index.h"
#include "archive/sqlite.h"
#include "capture/capture_input.h"
#include "capture/failure.h"

namespace krvl2::archive {

class Archive : public ArchiveEngine {
 public:
  using Access = archive::Access;

  // Opens the archive at `path`. Throws a Failure when the file is not an
  // archive, one of a later schema, or damaged; the file is then left exactly
  // as it was. `waiting` is called once, the first time the archive waits
  // for another program's write lock for more than a moment.
  Archive(const std::string& path, Access access, std::function<void()> waiting = {});
  ~Archive() override;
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
  ImportStart beginImport(const std::string& capturePath, CaptureInput& input) override;

  // Begins a transaction that writes (BEGIN IMMEDIATE), bringing an archive
  // of an earlier layout up to date first.
  void beginWriting();

  Database& database() { return *database_; }

  // The servers that the receptions of the imports from now on are
  // forwarded to (their outbox), named as the outbox names them.
  void forwardTo(std::vector<std::string> urls) override { forwardUrls_ = std::move(urls); }

  std::unique_ptr<BeaconCursor> beacons(std::optional<std::int64_t> since,
                                        std::optional<std::int64_t> until) override;
  std::vector<telemetry::CaptureName> captureNames() override;
  ReceptionIndex receptions() override;

  std::vector<CaptureRecord> captureRecords() override;
  std::vector<CopiedReception> receptionsOf(std::int64_t captureId) override;
  std::vector<CopiedForwarding> forwardingOf(std::int64_t captureId) override;
  bool copyCapture(const CaptureRecord& capture, const std::vector<CopiedReception>& receptions,
                   const std::vector<CopiedForwarding>& forwarding) override;

 private:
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

}  // namespace krvl2::archive
