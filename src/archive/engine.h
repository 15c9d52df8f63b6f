// SPDX-License-Identifier: GPL-3.0-or-later
// The archive as its users see it, whatever keeps it: an SQLite file of one
// station (Archive) or a PostgreSQL database that many stations share
// (PgArchive). Both hold the same tables with the same values; a capture's
// import, the reading of the beacons of a span and the copy of an archive
// into another go through this, the same on both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/forwarding.h"
#include "archive/reception_index.h"
#include "capture/capture_input.h"
#include "capture/failure.h"
#include "telemetry/receptions.h"

namespace krvl2::archive {

// How an archive is opened.
enum class Access {
  Read,   // the beacons only; a missing file is a failure, an empty one an empty archive
  Write,  // imports too; made when there is no file or an empty one
};

// One capture's import: its satellite frames one by one, then finish().
// Gone without finish(), nothing of it is in the archive.
class ArchiveImport {
 public:
  virtual ~ArchiveImport() = default;
  // The satellite frame `number` (from 1) of the capture, KISS escapes
  // removed, with its time-stamp record (empty when it has none). Throws the
  // archive's failure.
  virtual void add(std::int64_t number, std::string_view frame, std::string_view record) = 0;
  // Stores what is left and commits the capture; `readFailure` tells why it
  // could not be read to its end, when it could not. False, and nothing
  // changed, when a capture of this content is in the archive already.
  virtual bool finish(const std::optional<std::string>& readFailure) = 0;
  // After finish(): the capture's row (the capture grown, or a new one), and
  // the frames numbered up to what it kept, now all in the archive.
  virtual std::int64_t captureId() const = 0;
  virtual std::int64_t framesKept() const = 0;
  // After finish(): what went into the outbox.
  virtual ForwardingQueued forwarding() const = 0;
};

// The start of a capture's import: the import, or nothing when the capture's
// content is in the archive already, or when the capture could not be read
// to be hashed (`unreadable` then tells why).
struct ImportStart {
  std::unique_ptr<ArchiveImport> import;
  std::optional<Failure> unreadable;
};

// The archive's beacons one by one, each with its first reception.
class BeaconCursor {
 public:
  virtual ~BeaconCursor() = default;
  BeaconCursor(const BeaconCursor&) = delete;
  BeaconCursor& operator=(const BeaconCursor&) = delete;

  // Moves to the next beacon; false after the last.
  virtual bool next() = 0;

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

 protected:
  BeaconCursor() = default;
  std::string frame_;
  std::string record_;
  std::int64_t captureId_ = 0;
  std::string capturePath_;
  std::int64_t captureFrames_ = 0;
  std::int64_t frameNumber_ = 0;
  std::int64_t beaconId_ = 0;
};

// A capture's row, as a copy of the archive carries it.
struct CaptureRecord {
  std::int64_t id = 0;
  std::string sha256;
  std::string path;
  std::int64_t size = 0;
  std::string importedUtc;
  std::int64_t framesKept = 0;
  std::optional<std::string> readFailure;
};

// A reception as a copy carries it: the frame's number in its capture, its
// frame text and its time-stamp record as the capture handed them out.
struct CopiedReception {
  std::int64_t number = 0;
  std::string frame;
  std::string record;
};

class ArchiveEngine {
 public:
  virtual ~ArchiveEngine() = default;

  // The servers that the receptions of the imports from now on are
  // forwarded to (their outbox), named as the outbox names them.
  virtual void forwardTo(std::vector<std::string> urls) = 0;
  // The station that forwards them, by its callsign: in an archive that
  // many stations share, each forwards its own receptions. An archive file
  // is one station's.
  virtual void forwardAs(std::string station) { (void)station; }

  // Starts importing the capture read from `input`, whose path is
  // `capturePath`. Throws the archive's failure.
  virtual ImportStart beginImport(const std::string& capturePath, CaptureInput& input) = 0;

  // The beacons in the order of their first reception, those received in
  // [since, until) (milliseconds UTC) when a span is given; without one,
  // those whose receptions carry no time follow, in the order they came in.
  virtual std::unique_ptr<BeaconCursor> beacons(std::optional<std::int64_t> since,
                                                std::optional<std::int64_t> until) = 0;
  // Every capture, by id; every reception of every beacon. Read while a
  // cursor is open, of the same moment as the cursor's beacons.
  virtual std::vector<telemetry::CaptureName> captureNames() = 0;
  virtual ReceptionIndex receptions() = 0;

  // The captures' rows by id, and the receptions of one in the order they
  // were stored, for a copy into another archive.
  virtual std::vector<CaptureRecord> captureRecords() = 0;
  virtual std::vector<CopiedReception> receptionsOf(std::int64_t captureId) = 0;
  // The outbox's rows of a capture's receptions.
  virtual std::vector<CopiedForwarding> forwardingOf(std::int64_t captureId) = 0;
  // Adds a capture of another archive with its receptions and their outbox,
  // as a capture of its own; false, and nothing changed, when its content is
  // here already.
  virtual bool copyCapture(const CaptureRecord& capture, const std::vector<CopiedReception>& receptions,
                           const std::vector<CopiedForwarding>& forwarding) = 0;
};

// Opens the archive that `location` names: a PostgreSQL connection URI or
// connection string, or else an SQLite file, made for writing when missing.
// `waiting` is called once, the first time the archive waits for another
// program writing to it. Throws its failure, the location's password never
// in it.
std::unique_ptr<ArchiveEngine> openArchive(const std::string& location, Access access,
                                           std::function<void()> waiting = {});

// What a copy of an archive into another did.
struct CopyOutcome {
  std::int64_t captures = 0;     // copied
  std::int64_t receptions = 0;   // of those
  std::int64_t forwarding = 0;   // their rows in the outbox
  std::int64_t alreadyThere = 0; // captures the target held already
};
// Copies every capture of `source` that `target` does not hold, by its
// content, with its receptions and their outbox: a second copy adds nothing.
CopyOutcome copyArchive(ArchiveEngine& source, ArchiveEngine& target);

}  // namespace krvl2::archive
