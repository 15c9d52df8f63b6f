// SPDX-License-Identifier: GPL-3.0-or-later
// The telemetry archive in a PostgreSQL database, shared by many stations
// that import into it at once from many machines.
//
// Its tables are those of the SQLite archive, with the same columns and
// values, in a schema of their own, krvl2, which records the archive's
// version in krvl2.archive so that a later program can bring it up to date.
// A schema of that name that is not an archive's is refused and left as it is.
// Readings are numeric, so that their text is the CSV's; the view telemetry
// gives the first reception's time as a timestamptz.
//
// An import sends its capture's rows with COPY into a temporary table of its
// own connection while the capture is read, and adds them to the archive in
// one transaction at its end, set-based: every beacon once (INSERT ... ON
// CONFLICT), its receptions after it, the counts and first receptions worked
// out again for the beacons it touched. Those last steps take the archive's
// advisory lock for the moment they last, so that many importers at once
// count alike; reading, hashing and sending the rows go on side by side.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/content_hash.h"
#include "archive/engine.h"
#include "archive/postgres.h"
#include "archive/reception_rows.h"

namespace krvl2::archive {

// The version of the archive's tables in a PostgreSQL database.
// 2: the outbox of forwarding, krvl2.forwarding.
inline constexpr std::int64_t kPgSchemaVersion = 2;

class PgArchive : public ArchiveEngine {
 public:
  // Connects to the database that `location` names; to write, makes the
  // archive's schema when there is none. Throws a Failure when the schema
  // krvl2 is not an archive's, is of a later version, or cannot be made, or
  // when there is none to read. `waiting` is called once, the first time an
  // import waits for another one adding its capture.
  PgArchive(const std::string& location, Access access, std::function<void()> waiting = {});
  ~PgArchive() override;

  void forwardTo(std::vector<std::string> urls) override { forwardUrls_ = std::move(urls); }
  void forwardAs(std::string station) override { forwardStation_ = std::move(station); }
  ImportStart beginImport(const std::string& capturePath, CaptureInput& input) override;
  std::unique_ptr<BeaconCursor> beacons(std::optional<std::int64_t> since,
                                        std::optional<std::int64_t> until) override;
  std::vector<telemetry::CaptureName> captureNames() override;
  ReceptionIndex receptions() override;
  std::vector<CaptureRecord> captureRecords() override;
  std::vector<CopiedReception> receptionsOf(std::int64_t captureId) override;
  std::vector<CopiedForwarding> forwardingOf(std::int64_t captureId) override;
  bool copyCapture(const CaptureRecord& capture, const std::vector<CopiedReception>& receptions,
                   const std::vector<CopiedForwarding>& forwarding) override;

  std::vector<KnownCapture> knownCaptures();
  PgConnection& connection() { return connection_; }

  // The rows of the staging table, added to the archive as one capture, in
  // a transaction of its own under the archive's lock. `grows`: the capture
  // whose content this one's begins with, whose frames up to what it kept
  // are in already; `decide` is asked under the lock, with the captures as
  // they are then, and gives the capture's content and what it grows (the
  // content of a capture that is there now leaves everything as it was:
  // false).
  struct Merge {
    CaptureContent content;
    std::string path;
    std::string importedUtc;
    std::int64_t frames = 0;  // its frames_kept, when it grows none
    std::optional<std::string> readFailure;
    std::optional<KnownCapture> grows;
    // Whether its receptions go into the outbox of the servers of forwardTo().
    bool forwarded = true;
    // Whether the outbox of a copied capture waits in krvl2_stage_outbox.
    bool outboxStaged = false;
  };
  // The first `count` of `rows` into the staging table, in place of what it
  // held, to be merged.
  void stageRows(const std::deque<ReceptionRow>& rows, std::size_t count);
  bool mergeStaged(const std::function<std::optional<Merge>(const std::vector<KnownCapture>& now)>& decide);
  // After a merge: the capture's row, and the frames it now keeps.
  std::int64_t mergedCapture() const { return mergedCapture_; }
  std::int64_t mergedFrames() const { return mergedFrames_; }
  // After a merge: the receptions it added, and what went into the outbox.
  std::int64_t mergedReceptions() const { return mergedReceptions_; }
  const ForwardingQueued& mergedForwarding() const { return mergedForwarding_; }

 private:
  // Whether the schema is there and the archive's, refusing one that is not;
  // its version in version_.
  bool schemaFound();
  // Makes the schema, or brings one of an earlier version up to date.
  void makeSchema();
  // Takes the archive's lock for the transaction, waiting for another writer.
  void lock();

  PgConnection connection_;
  std::function<void()> waiting_;
  bool saidWaiting_ = false;
  std::int64_t version_ = 0;
  std::vector<std::string> forwardUrls_;
  std::string forwardStation_;
  std::int64_t mergedCapture_ = 0;
  std::int64_t mergedFrames_ = 0;
  std::int64_t mergedReceptions_ = 0;
  ForwardingQueued mergedForwarding_;
};

}  // namespace krvl2::archive
