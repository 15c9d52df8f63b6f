// SPDX-License-Identifier: GPL-3.0-or-later
// A live session's capture kept in a PostgreSQL archive as it arrives. Each
// store sends the beacons that wait into the connection's staging table and
// merges them as an import does: into the capture's row, which grows with
// them (its content the file's first bytes, or the beacons'), or into a new
// one. A connection that the server dropped is made again at the next try,
// the beacons waiting in memory meanwhile.
#include <algorithm>
#include <chrono>
#include <memory>

#include "archive/live_writer.h"
#include "archive/pg_archive.h"
#include "archive/postgres.h"
#include "capture/failure.h"

namespace krvl2::archive::liveimport {

namespace {

using Clock = std::chrono::steady_clock;

PgValue parameterOf(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Null:
      return std::nullopt;
    case Value::Kind::Integer:
      return std::to_string(value.integer);
    case Value::Kind::Real:
    case Value::Kind::Text:
      return value.text;
  }
  return std::nullopt;
}

class PgWriter : public Writer {
 public:
  PgWriter(const std::string& location, Notice notice, std::vector<std::string> forwardUrls, std::string station)
      : Writer(shownLocation(location), std::move(notice), std::move(forwardUrls)), location_(location) {
    station_ = std::move(station);
    exactTexts_ = true;
    try {
      connect();
    } catch (const Failure& failure) {
      // A station may start before its database server, or while it is
      // away: the session begins all the same, and its beacons wait. Any
      // other failure (a password, a schema that is not the archive's) is
      // the station's to mend first.
      if (!serverAway(location_)) throw;
      sayFailure(failure.message());
    }
  }

 private:
  void connect() {
    archive_ = std::make_unique<PgArchive>(location_, Access::Write, [this] {
      // Another writer holds the archive's lock for longer than a moment.
      waitingSince_ = Clock::now() - std::chrono::seconds(1);
      sayWaiting();
    });
    // What a file held before the session began is received live too.
    archive_->forwardTo(forwardUrls_);
    archive_->forwardAs(station_);
  }

  PgArchive& archive() {
    if (!archive_ || archive_->connection().lost()) {
      archive_.reset();
      connect();
    }
    return *archive_;
  }

  ArchiveEngine& engine() override { return archive(); }
  std::vector<KnownCapture> knownCaptures() override { return archive().knownCaptures(); }
  std::int64_t lastCaptureId() override {
    return archive().connection().query("SELECT coalesce(max(id), 0) FROM krvl2.captures").integer(0, 0);
  }

  std::vector<KnownCapture> longerCapturesNamed(const std::string& path, std::uint64_t size) override {
    PgResult rows = archive().connection().query(
        "SELECT id, frames_kept FROM krvl2.captures WHERE path = $1 AND size > $2::bigint ORDER BY id DESC",
        {path, std::to_string(size)});
    std::vector<KnownCapture> candidates;
    for (int row = 0; row < rows.rows(); ++row) {
      KnownCapture& candidate = candidates.emplace_back();
      candidate.id = rows.integer(row, 0);
      candidate.framesKept = rows.integer(row, 1);
    }
    return candidates;
  }

  bool keeps(std::int64_t captureId, const ReceptionRow& row) override {
    PgValue record;
    if (!row.record.empty()) record = byteaHex(row.record);
    return archive()
               .connection()
               .query("SELECT 1 FROM krvl2.receptions AS r JOIN krvl2.beacons AS b ON b.id = r.beacon_id "
                      "WHERE r.capture_id = $1::bigint AND r.frame_number = $2::bigint AND b.frame = $3::bytea "
                      "AND r.rx_time_ms IS NOT DISTINCT FROM $4::bigint AND r.rx_time_text IS NOT DISTINCT FROM $5 "
                      "AND r.rx_record IS NOT DISTINCT FROM $6::bytea",
                      {std::to_string(captureId), std::to_string(row.number), byteaHex(row.bytes),
                       parameterOf(row.millis), parameterOf(row.timeText), record})
               .rows() > 0;
  }

  // The merge works out itself which frames kept may be read otherwise.
  std::int64_t unsettledFrom(std::int64_t, std::int64_t) override { return 1; }

  void abandon() noexcept override {
    if (archive_) archive_->connection().executeQuietly("ROLLBACK");
  }

  bool storeOnce() override {
    syncFiles();
    PgArchive& pg = archive();
    std::size_t budget = kBeaconsPerTransaction;
    bool stored = false;
    for (auto& owned : captures_) {
      Capture& capture = *owned;
      // A file's first beacons wait until the file is known to hold some
      // of them: a row of no content would be every empty capture's.
      if (capture.file && !capture.id && capture.hashed == 0 && !capture.ended) continue;
      const std::size_t count = std::min(capture.waiting.size(), budget);
      if (count == 0) {
        if (!capture.rowStale) continue;
        // Only the row says more of its file; a capture without one waits
        // for its first beacon.
        if (!capture.id) {
          if (capture.waiting.empty()) capture.rowStale = false;
          continue;
        }
      }
      std::int64_t frames = capture.kept;
      for (std::size_t i = 0; i < count; ++i) frames = std::max(frames, capture.waiting[i].number);
      pg.stageRows(capture.waiting, count);
      waitingSince_.reset();
      const bool merged = pg.mergeStaged([&](const std::vector<KnownCapture>& now) {
        return mergeOf(capture, frames, now);
      });
      if (waitingSince_) waited_ += std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *waitingSince_);
      if (!merged) {
        throw Failure("a capture of the same content as " + capture.name + " is in the archive under another row");
      }
      stored_ += pg.mergedReceptions();
      forwarding_ += pg.mergedForwarding();
      capture.waiting.erase(capture.waiting.begin(), capture.waiting.begin() + static_cast<long>(count));
      waiting_ -= static_cast<std::int64_t>(count);
      capture.id = pg.mergedCapture();
      capture.kept = pg.mergedFrames();
      capture.rowStale = false;
      budget -= count;
      stored = true;
    }
    return stored;
  }

  // The capture's merge, with the archive's captures as they are under its
  // lock: its row grows (never going back, should an import of its file
  // have seen more of it), or, before it has one, the row that an import of
  // its file made meanwhile grows, or a new one is made.
  PgArchive::Merge mergeOf(Capture& capture, std::int64_t frames, const std::vector<KnownCapture>& now) {
    PgArchive::Merge merge;
    merge.path = capture.name;
    merge.importedUtc = capture.began;
    merge.content = capture.hash->current();
    merge.frames = frames;
    const auto growInto = [&](const KnownCapture& row) {
      merge.grows = row;
      if (row.content.size > merge.content.size) merge.content = row.content;
    };
    if (capture.id) {
      // Its own row, whatever it holds (the first beacons of a file may go
      // in before the file is known to hold them).
      PgResult own = archive().connection().query(
          "SELECT sha256, size, frames_kept FROM krvl2.captures WHERE id = $1::bigint", {std::to_string(*capture.id)});
      if (own.rows() == 1) {
        KnownCapture row;
        row.id = *capture.id;
        row.content.sha256.assign(own.text(0, 0));
        row.content.size = static_cast<std::uint64_t>(own.integer(0, 1));
        row.framesKept = own.integer(0, 2);
        growInto(row);
      }
      return merge;
    }
    if (!capture.file) return merge;
    for (const KnownCapture& row : now) {
      if (row.id <= capture.capturesSeen) continue;
      capture.capturesSeen = std::max(capture.capturesSeen, row.id);
      ContentHash prefix;
      if (row.content.size <= capture.hashed && hashFileBytes(capture.descriptor, 0, row.content.size, prefix) &&
          prefix.finish().sha256 == row.content.sha256) {
        growInto(row);
        break;
      }
    }
    return merge;
  }

  std::string location_;
  std::unique_ptr<PgArchive> archive_;
  std::optional<Clock::time_point> waitingSince_;
};

}  // namespace

std::unique_ptr<Writer> makePgWriter(const std::string& location, Notice notice,
                                     std::vector<std::string> forwardUrls, std::string station) {
  return std::make_unique<PgWriter>(location, std::move(notice), std::move(forwardUrls), std::move(station));
}

}  // namespace krvl2::archive::liveimport
