// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/capture_import.h"

#include <sqlite3.h>

#include <chrono>

#include "archive/schema.h"
#include "beacon/calendar.h"
#include "beacon/reception_time.h"
#include "capture/frame_text.h"
#include "telemetry/beacon_readings.h"
#include "telemetry/reception_times.h"

namespace krvl2::archive {

namespace {

using telemetry::Field;

// Beacons handed to the storing thread at a time, and rows per statement.
constexpr std::size_t kBatchBeacons = 256;
constexpr int kRowsPerStatement = 32;
// Batches waiting to be stored: enough to ride out a slow moment of either side.
constexpr std::size_t kQueuedBatches = 2;

// 10000-01-01T00:00:00Z, where SQLite's dates end.
constexpr std::int64_t kYear10000 = 253402300800000;

constexpr int kBeaconParameters = 3;  // id, frame, first_reception; then the values
constexpr int kReceptionParameters = 7;

// An insert of `rows` beacons at once; a beacon already in the archive is
// left alone (it then gets only its reception).
std::string insertBeaconsSql(int rows) {
  std::string columns = "id, frame, first_reception, receptions";
  for (const ValueColumn& column : valueColumns()) columns += ", " + column.name;
  std::string sql = "INSERT INTO beacons (" + columns + ") VALUES ";
  for (int row = 0; row < rows; ++row) {
    sql += row == 0 ? "(?, ?, ?, 1" : ", (?, ?, ?, 1";
    for (std::size_t i = 0; i < valueColumns().size(); ++i) sql += ", ?";
    sql += ")";
  }
  return sql + " ON CONFLICT (frame) DO NOTHING";
}

std::string insertReceptionsSql(int rows) {
  std::string sql =
      "INSERT INTO receptions (id, beacon_id, capture_id, frame_number, rx_time_ms, rx_time_text, rx_record) VALUES ";
  for (int row = 0; row < rows; ++row) sql += row == 0 ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
  return sql;
}

double toDouble(const ExactDecimal& value) {
  // Both numbers are exact in a double (a reading's units stay far below
  // 2^53), so the quotient is the double nearest to the exact value: the one
  // that prints back as the CSV's text.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                       1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  return static_cast<double>(value.units()) / kPowers[value.scale()];
}

// A value ready to be bound.
struct Value {
  enum class Kind : std::uint8_t { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;

  void bindTo(Statement& statement, int parameter) const {
    switch (kind) {
      case Kind::Null:
        statement.bindNull(parameter);
        break;
      case Kind::Integer:
        statement.bind(parameter, integer);
        break;
      case Kind::Real:
        statement.bind(parameter, real);
        break;
      case Kind::Text:
        statement.bindText(parameter, text);
        break;
    }
  }
};

}  // namespace

// A beacon and its reception, worked out and waiting to be stored.
struct CaptureImport::Beacon {
  std::int64_t id = 0;
  std::int64_t receptionId = 0;
  std::int64_t number = 0;
  std::string bytes;
  std::vector<Value> values = std::vector<Value>(valueColumns().size());
  Value millis;
  Value timeText;
  std::string record;
};

CaptureImport::CaptureImport(Database& database, std::string capturePath)
    : database_(database),
      capturePath_(std::move(capturePath)),
      captureId_(database.queryInteger("SELECT coalesce(max(id), 0) + 1 FROM captures")),
      nextBeaconId_(database.queryInteger("SELECT coalesce(max(id), 0) + 1 FROM beacons")),
      nextReceptionId_(database.queryInteger("SELECT coalesce(max(id), 0) + 1 FROM receptions")),
      filling_(kBatchBeacons),
      insertBeacons_(database, insertBeaconsSql(kRowsPerStatement)),
      insertBeacon_(database, insertBeaconsSql(1)),
      insertReceptions_(database, insertReceptionsSql(kRowsPerStatement)),
      insertReception_(database, insertReceptionsSql(1)),
      findBeacon_(database,
                  "SELECT b.id, r.rx_time_ms FROM beacons AS b LEFT JOIN receptions AS r ON r.id = b.first_reception "
                  "WHERE b.frame = ?1"),
      heardAgain_(database,
                  "UPDATE beacons SET receptions = receptions + 1, "
                  "first_reception = CASE WHEN ?1 THEN ?2 ELSE first_reception END WHERE id = ?3"),
      findCapture_(database, "SELECT 1 FROM captures WHERE sha256 = ?1"),
      insertCapture_(database,
                     "INSERT INTO captures (id, sha256, path, size, imported_utc, frames_kept, read_failure) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
      storer_([this] { storeQueuedBatches(); }) {}

CaptureImport::~CaptureImport() {
  closeQueue();
  if (!committed_) sqlite3_exec(database_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void CaptureImport::add(std::int64_t number, std::string_view frame, std::string_view record) {
  Beacon& beacon = filling_[filled_++];
  beacon.id = nextBeaconId_++;
  beacon.receptionId = nextReceptionId_++;
  beacon.number = number;
  setFrameTextBytes(beacon.bytes, frame);

  // The values the outputs print, as numbers where the CSV has numbers.
  const telemetry::BeaconReadings readings(frame);
  const std::vector<ValueColumn>& columns = valueColumns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Field field = columns[i].field;
    Value& value = beacon.values[i];
    value.kind = Value::Kind::Null;
    if (!readings.has(field)) continue;
    if (columns[i].raw || field == Field::Sequence || field == Field::TotalCurrent) {
      value.kind = Value::Kind::Integer;
      value.integer = readings.raw(field);
    } else if (!telemetry::isNumericField(field)) {
      value.kind = Value::Kind::Text;
      value.text = *telemetry::exactFieldText(readings, field);
    } else if (field != Field::Rssi || readings.rssiInRange()) {
      value.kind = Value::Kind::Real;
      value.real = toDouble(readings.exact(field));
    }
  }

  // A time in milliseconds is kept as a number, which the telemetry view
  // writes out as the CSV does; only a time it cannot write (the logger's
  // own text, a year past 9999) is also kept as the CSV's text, and a text
  // time stamp as it stands, for reading the archive back.
  const ReceptionTime received = receptionTimeOf(record);
  const bool timed = received.form == ReceptionTime::Form::Milliseconds;
  beacon.millis.kind = timed ? Value::Kind::Integer : Value::Kind::Null;
  beacon.millis.integer = received.unixMillis;
  const bool asText = received.form == ReceptionTime::Form::Text || (timed && received.unixMillis >= kYear10000);
  beacon.timeText.kind = asText ? Value::Kind::Text : Value::Kind::Null;
  if (asText) beacon.timeText.text = *telemetry::receptionTimeText(record);
  beacon.record.clear();
  if (received.form == ReceptionTime::Form::Text) setFrameTextBytes(beacon.record, record);
  ++frames_;

  if (filled_ < filling_.size()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queued_.size() < kQueuedBatches || failure_; });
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

bool CaptureImport::finish(const CaptureContent& content, const std::optional<std::string>& readFailure) {
  filling_.resize(filled_);
  {
    const std::lock_guard lock(mutex_);
    if (!filling_.empty()) queued_.push_back(std::move(filling_));
  }
  closeQueue();
  if (failure_) throw *failure_;

  findCapture_.bindText(1, content.sha256);
  const bool known = findCapture_.step();
  findCapture_.reset();
  if (known) return false;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::string importedUtc =
      isoUtcText(std::chrono::duration_cast<std::chrono::seconds>(now).count() * 1000, false);
  insertCapture_.bind(1, captureId_)
      .bindText(2, content.sha256)
      .bindText(3, capturePath_)
      .bind(4, static_cast<std::int64_t>(content.size))
      .bindText(5, importedUtc)
      .bind(6, frames_);
  if (readFailure) {
    insertCapture_.bindText(7, *readFailure);
  } else {
    insertCapture_.bindNull(7);
  }
  insertCapture_.run();
  database_.execute("COMMIT");
  committed_ = true;
  return true;
}

void CaptureImport::closeQueue() {
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
  if (storer_.joinable()) storer_.join();
}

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
    batch.resize(kBatchBeacons);
    emptied_.push_back(std::move(batch));
    changed_.notify_all();
  }
}

void CaptureImport::store(Batch& batch) {
  std::size_t done = 0;
  for (; done + kRowsPerStatement <= batch.size(); done += kRowsPerStatement) {
    storeRows(&batch[done], kRowsPerStatement);
  }
  for (; done < batch.size(); ++done) storeSingly(batch[done], false);
}

void CaptureImport::storeRows(Beacon* beacons, int rows) {
  const int perBeacon = kBeaconParameters + static_cast<int>(valueColumns().size());
  for (int row = 0; row < rows; ++row) {
    const Beacon& beacon = beacons[row];
    const int first = row * perBeacon;
    insertBeacons_.bind(first + 1, beacon.id)
        .bindBlob(first + 2, beacon.bytes.data(), beacon.bytes.size())
        .bind(first + 3, beacon.receptionId);
    for (std::size_t i = 0; i < beacon.values.size(); ++i) {
      beacon.values[i].bindTo(insertBeacons_, first + kBeaconParameters + 1 + static_cast<int>(i));
    }
  }
  insertBeacons_.run();
  if (database_.changes() != rows) {
    // Some were heard before, or twice among these: one by one, in order.
    for (int row = 0; row < rows; ++row) storeSingly(beacons[row], true);
    return;
  }
  for (int row = 0; row < rows; ++row) {
    const Beacon& beacon = beacons[row];
    const int first = row * kReceptionParameters;
    insertReceptions_.bind(first + 1, beacon.receptionId)
        .bind(first + 2, beacon.id)
        .bind(first + 3, captureId_)
        .bind(first + 4, beacon.number);
    beacon.millis.bindTo(insertReceptions_, first + 5);
    beacon.timeText.bindTo(insertReceptions_, first + 6);
    if (beacon.record.empty()) {
      insertReceptions_.bindNull(first + 7);
    } else {
      insertReceptions_.bindBlob(first + 7, beacon.record.data(), beacon.record.size());
    }
  }
  insertReceptions_.run();
}

void CaptureImport::storeSingly(Beacon& beacon, bool rowInserted) {
  if (!rowInserted) {
    insertBeacon_.bind(1, beacon.id).bindBlob(2, beacon.bytes.data(), beacon.bytes.size()).bind(3, beacon.receptionId);
    for (std::size_t i = 0; i < beacon.values.size(); ++i) {
      beacon.values[i].bindTo(insertBeacon_, kBeaconParameters + 1 + static_cast<int>(i));
    }
    insertBeacon_.run();
    if (database_.changes() == 1) {
      insertReception(beacon, beacon.id);
      return;
    }
  }
  // The row of this frame, either just inserted for it or there before.
  findBeacon_.bindBlob(1, beacon.bytes.data(), beacon.bytes.size());
  if (!findBeacon_.step()) throw Failure("a beacon just stored cannot be found again");
  const std::int64_t beaconId = findBeacon_.integer(0);
  // Heard before: its first reception becomes this one when this is earlier.
  const bool earlier = beacon.millis.kind == Value::Kind::Integer &&
                       (findBeacon_.isNull(1) || beacon.millis.integer < findBeacon_.integer(1));
  findBeacon_.reset();
  if (beaconId != beacon.id) {
    heardAgain_.bind(1, std::int64_t{earlier}).bind(2, beacon.receptionId).bind(3, beaconId).run();
  }
  insertReception(beacon, beaconId);
}

void CaptureImport::insertReception(const Beacon& beacon, std::int64_t beaconId) {
  insertReception_.bind(1, beacon.receptionId).bind(2, beaconId).bind(3, captureId_).bind(4, beacon.number);
  beacon.millis.bindTo(insertReception_, 5);
  beacon.timeText.bindTo(insertReception_, 6);
  if (beacon.record.empty()) {
    insertReception_.bindNull(7);
  } else {
    insertReception_.bindBlob(7, beacon.record.data(), beacon.record.size());
  }
  insertReception_.run();
}

}  // namespace krvl2::archive
