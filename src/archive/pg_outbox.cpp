// SPDX-License-Identifier: GPL-3.0-or-later
// The outbox in a PostgreSQL archive: the same rows as in an archive file,
// in krvl2.forwarding. A forwarder runs for months: a connection that the
// server dropped (it restarted, the network failed) is made again at the
// next call, which until then fails as the server does.
#include <memory>

#include "archive/forwarding.h"
#include "archive/outbox.h"
#include "archive/pg_archive.h"
#include "archive/postgres.h"
#include "capture/failure.h"

namespace krvl2::archive {

namespace {

class PgOutbox : public Outbox {
 public:
  // Opening for writing makes the archive's schema when there is none, so the outbox works on a
  // fresh database; any failure other than the server being away is thrown from here.
  PgOutbox(std::string location, std::string station) : location_(std::move(location)), station_(std::move(station)) {
    try {
      archive_ = std::make_unique<PgArchive>(location_, Access::Write);
    } catch (const Failure&) {
      // A server away now is tried again at the first use.
      if (!serverAway(location_)) throw;
    }
  }

  std::vector<OutboxItem> due(const std::string& url, std::int64_t nowMs, int limit) override {
    // Like the file outbox's query, with one more rule: only rows of this station or of an empty
    // station are given. Parameters go as text, hence the casts.
    PgResult rows = connection().query(
        "SELECT f.reception_id, f.tries, r.rx_time_ms, b.frame FROM krvl2.forwarding AS f "
        "JOIN krvl2.receptions AS r ON r.id = f.reception_id JOIN krvl2.beacons AS b ON b.id = r.beacon_id "
        "WHERE f.url = $1 AND f.state = $2 AND f.next_try_ms <= $3::bigint AND f.station IN ($5, '') "
        "ORDER BY f.next_try_ms, f.reception_id LIMIT $4::bigint",
        {url, std::string(kForwardWaiting), std::to_string(nowMs), std::to_string(limit), station_});
    std::vector<OutboxItem> items;
    for (int row = 0; row < rows.rows(); ++row) {
      OutboxItem& item = items.emplace_back();
      item.receptionId = rows.integer(row, 0);
      item.tries = rows.integer(row, 1);
      item.rxTimeMs = rows.integer(row, 2);
      // The frame arrives as bytea hex text and is decoded back to bytes by PgResult::bytes.
      item.frame = rows.bytes(row, 3);
    }
    return items;
  }

  std::optional<std::int64_t> nextDue(const std::string& url) override {
    PgResult next = connection().query(
        "SELECT min(next_try_ms) FROM krvl2.forwarding WHERE url = $1 AND state = $2 AND station IN ($3, '')",
        {url, std::string(kForwardWaiting), station_});
    // min() over no rows gives a NULL, so both checks end in nullopt.
    if (next.rows() == 0 || next.isNull(0, 0)) return std::nullopt;
    return next.integer(0, 0);
  }

  void record(const std::string& url, std::int64_t receptionId, const ForwardAnswer& answer) override {
    PgValue status;
    // Without a status the parameter stays empty and goes as SQL NULL.
    if (answer.httpStatus) status = std::to_string(*answer.httpStatus);
    // Unlike the reads, this update is not limited to the station: the reception id and url alone
    // pick the row.
    connection().query(
        "UPDATE krvl2.forwarding SET state = $3, tries = tries + 1, next_try_ms = $4::bigint, last_try_utc = $5, "
        "http_status = $6::integer, answer = $7 WHERE reception_id = $1::bigint AND url = $2",
        {std::to_string(receptionId), url, std::string(answer.state), std::to_string(answer.nextTryMs),
         forwardTryUtcText(), status, answer.text});
  }

  OutboxCounts counts(const std::string& url) override {
    PgResult rows = connection().query(
        "SELECT state, count(*) FROM krvl2.forwarding WHERE url = $1 AND station IN ($2, '') GROUP BY state",
        {url, station_});
    OutboxCounts counts;
    for (int row = 0; row < rows.rows(); ++row) {
      const std::string_view state = rows.text(row, 0);
      const std::int64_t count = rows.integer(row, 1);
      if (state == kForwardWaiting) counts.waiting = count;
      if (state == kForwardSent) counts.sent = count;
      if (state == kForwardRefused) counts.refused = count;
    }
    return counts;
  }

 private:
  PgConnection& connection() {
    // A connection never made, or one the server dropped, is made anew; if that throws, archive_
    // is left empty by the reset, so the next call tries again.
    if (!archive_ || archive_->connection().lost()) {
      archive_.reset();
      archive_ = std::make_unique<PgArchive>(location_, Access::Write);
    }
    return archive_->connection();
  }

  std::string location_;
  std::string station_;
  std::unique_ptr<PgArchive> archive_;
};

}  // namespace

std::unique_ptr<Outbox> openOutbox(const std::string& location, const std::string& station) {
  if (isPostgresLocation(location)) return std::make_unique<PgOutbox>(location, station);
  return std::make_unique<FileOutbox>(location);
}

}  // namespace krvl2::archive
