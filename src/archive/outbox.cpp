// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/outbox.h"

#include <sqlite3.h>

#include <chrono>

#include "archive/archive.h"
#include "beacon/calendar.h"

namespace krvl2::archive {

std::string forwardTryUtcText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return isoUtcText(std::chrono::duration_cast<std::chrono::milliseconds>(now).count(), true);
}

ForwardingQueued queueForForwarding(Database& database, std::int64_t firstReceptionId,
                                    const std::vector<std::string>& urls) {
  ForwardingQueued queued;
  // With no servers to forward to, nothing is counted or inserted, and the counts stay at their
  // defaults.
  if (urls.empty()) return queued;
  // The counts are of receptions, not of outbox rows: three receptions from firstReceptionId, one
  // of them untimed, give untimed 1 and queued 2 even with two urls, for which up to four rows are
  // inserted.
  Statement untimed(database, "SELECT count(*) FROM receptions WHERE id >= ?1 AND rx_time_ms IS NULL");
  untimed.bind(1, firstReceptionId);
  if (untimed.step()) queued.untimed = untimed.integer(0);
  untimed.reset();
  Statement timed(database, "SELECT count(*) FROM receptions WHERE id >= ?1 AND rx_time_ms IS NOT NULL");
  timed.bind(1, firstReceptionId);
  if (timed.step()) queued.queued = timed.integer(0);
  timed.reset();
  Statement insert(database,
                   "INSERT INTO forwarding (reception_id, url, state, tries, next_try_ms) "
                   "SELECT id, ?1, ?2, 0, 0 FROM receptions WHERE id >= ?3 AND rx_time_ms IS NOT NULL "
                   "ON CONFLICT DO NOTHING");
  // The one prepared insert is bound again for each url. next_try_ms 0 makes every new row due at
  // the first due() call, and a row that conflicts with one already there is skipped, keeping its
  // state and tries.
  for (const std::string& url : urls) {
    insert.bindText(1, url).bindText(2, kForwardWaiting).bind(3, firstReceptionId).run();
  }
  return queued;
}

void forgetForwarding(Database& database, std::int64_t receptionId) {
  // Removes the reception's rows for every url at once.
  Statement forget(database, "DELETE FROM forwarding WHERE reception_id = ?1");
  forget.bind(1, receptionId).run();
}

FileOutbox::FileOutbox(const std::string& archivePath) : archive_(std::make_unique<Archive>(archivePath, Access::Write)) {
  // Brought up to this program's layout, so that the outbox is there.
  archive_->beginWriting();
  Database& database = archive_->database();
  // beginWriting leaves a write transaction open. Committing it here means the outbox holds none
  // between calls, and the statements below are prepared only once the forwarding table is sure to
  // exist.
  database.execute("COMMIT");
  due_ = Statement(database,
                   "SELECT f.reception_id, f.tries, r.rx_time_ms, b.frame FROM forwarding AS f "
                   "JOIN receptions AS r ON r.id = f.reception_id JOIN beacons AS b ON b.id = r.beacon_id "
                   "WHERE f.url = ?1 AND f.state = ?2 AND f.next_try_ms <= ?3 "
                   "ORDER BY f.next_try_ms, f.reception_id LIMIT ?4");
  nextDue_ = Statement(database, "SELECT min(next_try_ms) FROM forwarding WHERE url = ?1 AND state = ?2");
  record_ = Statement(database,
                      "UPDATE forwarding SET state = ?3, tries = tries + 1, next_try_ms = ?4, last_try_utc = ?5, "
                      "http_status = ?6, answer = ?7 WHERE reception_id = ?1 AND url = ?2");
  counts_ = Statement(database, "SELECT state, count(*) FROM forwarding WHERE url = ?1 GROUP BY state");
}

FileOutbox::~FileOutbox() = default;

std::vector<OutboxItem> FileOutbox::due(const std::string& url, std::int64_t nowMs, int limit) {
  std::vector<OutboxItem> items;
  due_.bindText(1, url).bindText(2, kForwardWaiting).bind(3, nowMs).bind(4, std::int64_t{limit});
  try {
    while (due_.step()) {
      OutboxItem& item = items.emplace_back();
      item.receptionId = due_.integer(0);
      item.tries = due_.integer(1);
      item.rxTimeMs = due_.integer(2);
      item.frame.assign(due_.blob(3));
    }
  } catch (...) {
    // Reset before rethrowing so that the cached statement can be bound again at the next call.
    due_.reset();
    throw;
  }
  due_.reset();
  return items;
}

std::optional<std::int64_t> FileOutbox::nextDue(const std::string& url) {
  nextDue_.bindText(1, url).bindText(2, kForwardWaiting);
  std::optional<std::int64_t> next;
  try {
    // min() over no waiting rows still yields one row, holding NULL, which comes back as nullopt.
    if (nextDue_.step() && !nextDue_.isNull(0)) next = nextDue_.integer(0);
  } catch (...) {
    nextDue_.reset();
    throw;
  }
  nextDue_.reset();
  return next;
}

void FileOutbox::record(const std::string& url, std::int64_t receptionId, const ForwardAnswer& answer) {
  const std::string now = forwardTryUtcText();
  // tries is raised by the statement itself, and the row is picked by reception and url alone.
  record_.bind(1, receptionId).bindText(2, url).bindText(3, answer.state).bind(4, answer.nextTryMs).bindText(5, now);
  if (answer.httpStatus) {
    record_.bind(6, std::int64_t{*answer.httpStatus});
  } else {
    record_.bindNull(6);
  }
  record_.bindText(7, answer.text);
  record_.run();
}

OutboxCounts FileOutbox::counts(const std::string& url) {
  OutboxCounts counts;
  counts_.bindText(1, url);
  try {
    while (counts_.step()) {
      const std::string_view state = counts_.text(0);
      const std::int64_t count = counts_.integer(1);
      // A state other than these three is left out, and a state without rows keeps OutboxCounts'
      // default.
      if (state == kForwardWaiting) counts.waiting = count;
      if (state == kForwardSent) counts.sent = count;
      if (state == kForwardRefused) counts.refused = count;
    }
  } catch (...) {
    counts_.reset();
    throw;
  }
  counts_.reset();
  return counts;
}

}  // namespace krvl2::archive
