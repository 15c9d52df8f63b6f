// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/capture_import.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <tuple>

#include "archive/schema.h"
#include "beacon/calendar.h"

namespace krvl2::archive {

namespace {

// Beacons handed to the storing thread at a time, and rows per statement.
constexpr std::size_t kBatchBeacons = 256;
// Only a run of exactly this many ordinary beacons goes through the multi-row statements; a
// shorter run, such as the tail of the last batch, is stored row by row.
constexpr int kRowsPerStatement = 32;
// Batches waiting to be stored: enough to ride out a slow moment of either side.
constexpr std::size_t kQueuedBatches = 2;

// The current time is cut to whole seconds, then given to isoUtcText in milliseconds: for example,
// 1700000000.9 s becomes 1700000000000.
std::string nowUtcText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return isoUtcText(std::chrono::duration_cast<std::chrono::seconds>(now).count() * 1000, false);
}

}  // namespace

CaptureImport::CaptureImport(Database& database, std::string capturePath, CaptureContent content,
                             std::optional<KnownCapture> grows)
    : CaptureImport(database, std::move(capturePath), std::move(content), nullptr, std::move(grows)) {}

CaptureImport::CaptureImport(Database& database, std::string capturePath, std::shared_ptr<ContentHash> hash)
    : CaptureImport(database, std::move(capturePath), std::nullopt, std::move(hash), std::nullopt) {}

// The next ids are read as max+1 while the import holds the write lock, so no other writer can
// take them; a grown capture keeps its own id. firstReceptionId_ marks where this import's
// receptions begin, for the outbox in finish().
CaptureImport::CaptureImport(Database& database, std::string capturePath, std::optional<CaptureContent> content,
                             std::shared_ptr<ContentHash> hash, std::optional<KnownCapture> grows)
    : database_(database),
      capturePath_(std::move(capturePath)),
      content_(std::move(content)),
      hash_(std::move(hash)),
      grows_(std::move(grows)),
      captureId_(grows_ ? grows_->id : database.queryInteger("SELECT coalesce(max(id), 0) + 1 FROM captures")),
      nextBeaconId_(database.queryInteger("SELECT coalesce(max(id), 0) + 1 FROM beacons")),
      nextReceptionId_(database.queryInteger("SELECT coalesce(max(id), 0) + 1 FROM receptions")),
      firstReceptionId_(nextReceptionId_),
      filling_(kBatchBeacons),
      store_(database),
      insertBeacons_(database, insertBeaconsSql(kRowsPerStatement)),
      insertReceptions_(database, insertReceptionsSql(kRowsPerStatement)),
      findCapture_(database, "SELECT 1 FROM captures WHERE sha256 = ?1"),
      insertCapture_(database,
                     "INSERT INTO captures (id, sha256, path, size, imported_utc, frames_kept, read_failure) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
      updateCapture_(database,
                     "UPDATE captures SET sha256 = ?2, size = ?3, frames_kept = ?4, read_failure = ?5 WHERE id = ?1") {
  // Frames kept by the grown capture that are numbered below this are skipped in add(); those from
  // it up to framesKept are stored again as unsettled.
  if (grows_) unsettledFrom_ = store_.unsettledFrom(grows_->id, grows_->framesKept);
  // The thread is started only after every statement is prepared; from here until finish() joins
  // it, only the storing thread uses the connection.
  storer_ = std::thread([this] { storeQueuedBatches(); });
}

// The storer is joined before ROLLBACK, so no statement of this import is still running; without a
// commit, every row it stored is undone.
CaptureImport::~CaptureImport() {
  closeQueue();
  if (!committed_) sqlite3_exec(database_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// frames_ counts skipped frames too. Example: framesKept 100 and unsettledFrom_ 95: frame 90 is
// skipped, frame 97 is stored as unsettled, and frame 101 is stored as an ordinary beacon.
void CaptureImport::add(std::int64_t number, std::string_view frame, std::string_view record) {
  frames_ = std::max(frames_, number);
  bool unsettled = false;
  if (grows_ && number <= grows_->framesKept) {
    // In the archive already, as the capture was before it grew.
    if (number < unsettledFrom_) return;
    unsettled = true;
  }
  Beacon& beacon = filling_[filled_++];
  beacon.id = nextBeaconId_++;
  beacon.receptionId = nextReceptionId_++;
  beacon.unsettled = unsettled;
  beacon.row.set(number, frame, record);

  // A full batch is handed over once fewer than kQueuedBatches are waiting. An emptied batch comes
  // back already sized to kBatchBeacons; otherwise a new one is made.
  if (filled_ < filling_.size()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_.size() < kQueuedBatches || failure_; });
  // The full batch is not queued, and the failure of an earlier batch reaches the caller here.
  if (failure_) throw *failure_;
  queued_.push_back(std::move(filling_));
  if (emptied_.empty()) {
    filling_ = Batch(kBatchBeacons);
  } else {
    filling_ = std::move(emptied_.back());
    emptied_.pop_back();
  }
  filled_ = 0;
  changed_.notify_all();
}

bool CaptureImport::finish(const std::optional<std::string>& readFailure) {
  // Only the filled part of the last batch is queued; closeQueue() then waits until the storer has
  // stored it and ended.
  filling_.resize(filled_);
  {
    const std::lock_guard lock(mutex_);
    if (!filling_.empty()) queued_.push_back(std::move(filling_));
  }
  closeQueue();
  if (failure_) throw *failure_;

  // Every beacon is already stored when the content is first looked up. When it is known,
  // returning false leaves committed_ unset, so the destructor rolls all of it back.
  const CaptureContent content = content_ ? *content_ : hash_->finish();
  findCapture_.bindText(1, content.sha256);
  const bool known = findCapture_.step();
  findCapture_.reset();
  if (known) return false;
  std::optional<KnownCapture> grown = grows_;
  // Only an import hashed as it is read can learn at its end that it grows a capture; grows_ is
  // empty in that case.
  if (hash_ && hash_->longestBeginning()) {
    grown = *hash_->longestBeginning();
    settleInto(*grown);
  }
  writeCaptureRow(content, grown, readFailure);
  // The outbox is filled with the receptions whose ids start at the first one this import gave
  // out, in the same transaction as the COMMIT.
  forwarding_ = queueForForwarding(database_, firstReceptionId_, forwardUrls_);
  database_.execute("COMMIT");
  if (grown) captureId_ = grown->id;
  // A grown capture never keeps fewer frames than before: for example, max(80, 100) gives 100 when
  // its new read ends early.
  framesKept_ = grown ? std::max(frames_, grown->framesKept) : frames_;
  committed_ = true;
  return true;
}

void CaptureImport::writeCaptureRow(const CaptureContent& content, const std::optional<KnownCapture>& grown,
                                    const std::optional<std::string>& readFailure) {
  Statement& write = grown ? updateCapture_ : insertCapture_;
  // Bound texts stay alive until the statement has run.
  const std::string importedUtc = nowUtcText();
  if (grown) {
    // Its path, and when it was first imported, stay.
    write.bind(1, grown->id)
        .bindText(2, content.sha256)
        .bind(3, static_cast<std::int64_t>(content.size))
        .bind(4, std::max(frames_, grown->framesKept));
  } else {
    write.bind(1, captureId_)
        .bindText(2, content.sha256)
        .bindText(3, capturePath_)
        .bind(4, static_cast<std::int64_t>(content.size))
        .bindText(5, importedUtc)
        .bind(6, frames_);
  }
  // The read failure is the fifth parameter of the UPDATE and the seventh of the INSERT.
  const int failureParameter = grown ? 5 : 7;
  if (readFailure) {
    write.bindText(failureParameter, *readFailure);
  } else {
    write.bindNull(failureParameter);
  }
  write.run();
}

// Column 5 is 1 when the grown capture's reception has the same beacon, time and record; IS treats
// two NULLs as equal. Because of the LEFT JOIN, it is NULL when the grown capture has no reception
// of that number, and keptThere is checked before it is read. Example: framesKept 100 and
// unsettledFrom 95: for frame 50, this import's copy is forgotten; for frame 97 that differs, the
// grown capture's copy is forgotten.
void CaptureImport::settleInto(const KnownCapture& grown) {
  const std::int64_t unsettledFrom = store_.unsettledFrom(grown.id, grown.framesKept);
  // This capture's receptions of the frames that the one it grows kept,
  // each with that one's reception of the frame, and whether the two are one.
  Statement kept(database_,
                 "SELECT c.id, c.beacon_id, c.frame_number, p.id, p.beacon_id, "
                 "p.beacon_id = c.beacon_id AND p.rx_time_ms IS c.rx_time_ms AND "
                 "p.rx_time_text IS c.rx_time_text AND p.rx_record IS c.rx_record "
                 "FROM receptions AS c LEFT JOIN receptions AS p ON p.capture_id = ?2 AND p.frame_number = c.frame_number "
                 "WHERE c.capture_id = ?1 AND c.frame_number <= ?3 ORDER BY c.frame_number");
  kept.bind(1, captureId_).bind(2, grown.id).bind(3, grown.framesKept);
  // Reception and beacon ids: taken back first, then the grown one's.
  std::vector<std::tuple<std::int64_t, std::int64_t>> ours;
  std::vector<std::tuple<std::int64_t, std::int64_t>> theirs;
  while (kept.step()) {
    const bool keptThere = !kept.isNull(3);
    if (kept.integer(2) >= unsettledFrom && keptThere && kept.integer(5) == 0) {
      // Read otherwise now: this one replaces the one kept.
      theirs.emplace_back(kept.integer(3), kept.integer(4));
    } else {
      ours.emplace_back(kept.integer(0), kept.integer(1));
    }
  }
  // The SELECT is reset before the receptions it walked over are forgotten.
  kept.reset();
  for (const auto& [reception, beacon] : ours) store_.forget(reception, beacon);
  for (const auto& [reception, beacon] : theirs) store_.forget(reception, beacon);
  // Whatever of this import is left, the replacements and the frames after framesKept, is handed
  // to the grown capture.
  Statement give(database_, "UPDATE receptions SET capture_id = ?2 WHERE capture_id = ?1");
  give.bind(1, captureId_).bind(2, grown.id).run();
}

// closed_ lets the storer drain what is queued and then return. A second call, from the destructor
// after finish(), finds the thread already joined and does nothing.
void CaptureImport::closeQueue() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  if (storer_.joinable()) storer_.join();
}

// The lock is released while a batch is stored, so add() can go on filling. After a failure, later
// batches are still taken and recycled without being stored, so a waiting add() wakes and throws.
void CaptureImport::storeQueuedBatches() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queued_.empty() || closed_; });
    if (queued_.empty()) return;
    Batch batch = std::move(queued_.front());
    queued_.pop_front();
    const bool failed = failure_.has_value();
    lock.unlock();
    std::optional<Failure> failure;
    if (!failed) {
      try {
        store(batch);
      } catch (const Failure& storing) {
        failure = storing;
      } catch (const std::exception& storing) {
        failure = Failure(storing.what());
      }
    }
    lock.lock();
    if (failure) failure_ = failure;
    // The batch is brought back to full size because finish() shrinks the last one; add()
    // overwrites each beacon before it is used.
    batch.resize(kBatchBeacons);
    emptied_.push_back(std::move(batch));
    changed_.notify_all();
  }
}

// The batch order is kept: each unsettled beacon is stored alone, and each run of ordinary beacons
// between them is stored by statement or row by row. For example, an unsettled beacon at index 10
// leaves a run of 10 before it, stored row by row.
void CaptureImport::store(Batch& batch) {
  std::size_t done = 0;
  while (done < batch.size()) {
    if (batch[done].unsettled) {
      storeUnsettled(batch[done++]);
      continue;
    }
    std::size_t run = 0;
    while (done + run < batch.size() && run < kRowsPerStatement && !batch[done + run].unsettled) ++run;
    if (run == kRowsPerStatement) {
      storeRows(&batch[done], kRowsPerStatement);
    } else {
      for (std::size_t i = done; i < done + run; ++i) {
        store_.store(batch[i].row, captureId_, batch[i].id, batch[i].receptionId);
      }
    }
    done += run;
  }
}

void CaptureImport::storeRows(Beacon* beacons, int rows) {
  // Row r's beacon parameters begin at r * perBeacon in the one statement.
  const int perBeacon = kBeaconParameters + static_cast<int>(valueColumns().size());
  for (int row = 0; row < rows; ++row) {
    bindBeacon(insertBeacons_, row * perBeacon, beacons[row].row, beacons[row].id, beacons[row].receptionId);
  }
  insertBeacons_.run();
  // The receptions are inserted only when every beacon row went in; otherwise all the rows are
  // stored again singly, with the flag that only this path passes.
  if (database_.changes() != rows) {
    // Some were heard before, or twice among these: one by one, in order.
    for (int row = 0; row < rows; ++row) {
      store_.store(beacons[row].row, captureId_, beacons[row].id, beacons[row].receptionId, true);
    }
    return;
  }
  for (int row = 0; row < rows; ++row) {
    bindReception(insertReceptions_, row * kReceptionParameters, beacons[row].row, beacons[row].receptionId,
                  beacons[row].id, captureId_);
  }
  insertReceptions_.run();
}

void CaptureImport::storeUnsettled(const Beacon& beacon) {
  const auto stored = store_.find(captureId_, beacon.row.number, beacon.row);
  // A frame kept whose reception is not this capture's (its end was lost,
  // and it lives on in the capture it had) stays where it is.
  if (!stored || stored->same) return;
  // The reception that differs and its beacon are forgotten, and the frame is stored anew under
  // this import's ids.
  store_.forget(stored->id, stored->beaconId);
  store_.store(beacon.row, captureId_, beacon.id, beacon.receptionId);
}

}  // namespace krvl2::archive
