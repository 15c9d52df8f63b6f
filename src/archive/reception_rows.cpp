// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/reception_rows.h"

#include <algorithm>

#include "archive/outbox.h"
#include "archive/schema.h"
#include "beacon/reception_time.h"
#include "capture/failure.h"
#include "capture/frame_text.h"
#include "telemetry/beacon_readings.h"
#include "telemetry/reception_times.h"

namespace krvl2::archive {

namespace {

using telemetry::Field;

// 10000-01-01T00:00:00Z, where SQLite's dates end.
constexpr std::int64_t kYear10000 = 253402300800000;

// The scale picks the power of ten, so it must lie in 0 to 18: units 1234 at scale 2 give 1234 /
// 1e2 = 12.34.
double toDouble(const ExactDecimal& value) {
  // Both numbers are exact in a double (a reading's units stay far below
  // 2^53), so the quotient is the double nearest to the exact value: the one
  // that prints back as the CSV's text.
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                       1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  return static_cast<double>(value.units()) / kPowers[value.scale()];
}

// An empty record is bound as NULL, so a reception without a text time stamp leaves rx_record
// NULL. lastTimed_ then does not count that column for it, and find() reads it back as an empty
// view.
void bindRecord(Statement& statement, int parameter, const std::string& record) {
  if (record.empty()) {
    statement.bindNull(parameter);
  } else {
    statement.bindBlob(parameter, record.data(), record.size());
  }
}

// Reads a time column back as a Value, as Null, Text or Integer but never Real. It is used only on
// rx_time_ms and rx_time_text, so the result compares equal to the row's millis and timeText when
// the stored values match.
Value valueOf(const Statement& statement, int column) {
  Value value;
  if (statement.isNull(column)) return value;
  if (statement.isText(column)) {
    value.kind = Value::Kind::Text;
    value.text.assign(statement.text(column));
  } else {
    value.kind = Value::Kind::Integer;
    value.integer = statement.integer(column);
  }
  return value;
}

}  // namespace

// ---- Value -----------------------------------------------------------------

void Value::bindTo(Statement& statement, int parameter) const {
  // Only the member that matches the kind is bound; the other members are ignored, whatever they
  // hold.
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

// Kinds must match first, and then only the member of that kind is compared. A Null millis whose
// integer was set to 0 therefore equals any other Null.
bool Value::operator==(const Value& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Kind::Null:
      return true;
    case Kind::Integer:
      return integer == other.integer;
    case Kind::Real:
      return real == other.real;
    case Kind::Text:
      return text == other.text;
  }
  // Reached only when kind holds a value outside the enum.
  return false;
}

// ---- ReceptionRow ----------------------------------------------------------

ReceptionRow::ReceptionRow() : values(valueColumns().size()) {}

// Each call overwrites every column value and both time values, so one row can be reused frame
// after frame.
void ReceptionRow::set(std::int64_t frameNumber, std::string_view frame, std::string_view timeRecord) {
  number = frameNumber;
  setFrameTextBytes(bytes, frame);

  // The values the outputs print, as numbers where the CSV has numbers.
  const telemetry::BeaconReadings readings(frame);
  const std::vector<ValueColumn>& columns = valueColumns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Field field = columns[i].field;
    Value& value = values[i];
    // Each column starts as Null and stays Null when the frame lacks the field.
    value.kind = Value::Kind::Null;
    if (!readings.has(field)) continue;
    // Raw columns, the sequence and the total current are stored as the reading's raw integer, and
    // non-numeric fields as their text. Other numeric fields become a REAL from the exact decimal,
    // except an out-of-range RSSI, which is left Null.
    if (columns[i].raw || field == Field::Sequence || field == Field::TotalCurrent) {
      value.kind = Value::Kind::Integer;
      value.integer = readings.raw(field);
    } else if (!telemetry::isNumericField(field)) {
      value.kind = Value::Kind::Text;
      value.text = *telemetry::exactFieldText(readings, field);
    } else if (field != Field::Rssi || readings.rssiInRange()) {
      value.kind = Value::Kind::Real;
      value.real = toDouble(readings.exact(field));
      if (exactTexts) value.text = *telemetry::exactFieldText(readings, field);
    }
  }

  // A time in milliseconds is kept as a number, which the telemetry view
  // writes out as the CSV does; only a time it cannot write (the logger's
  // own text, a year past 9999) is also kept as the CSV's text, and a text
  // time stamp as it stands, for reading the archive back.
  const ReceptionTime received = receptionTimeOf(timeRecord);
  // Only a time in milliseconds gives rx_time_ms; any other form binds NULL there.
  const bool timed = received.form == ReceptionTime::Form::Milliseconds;
  millis.kind = timed ? Value::Kind::Integer : Value::Kind::Null;
  millis.integer = timed ? received.unixMillis : 0;
  // The text is kept both for a text time stamp and for milliseconds from year 10000 on:
  // 253402300800000 is kept as text, while 253402300799999 is not.
  const bool asText = received.form == ReceptionTime::Form::Text || (timed && received.unixMillis >= kYear10000);
  timeText.kind = asText ? Value::Kind::Text : Value::Kind::Null;
  timeText.text = asText ? *telemetry::receptionTimeText(timeRecord) : std::string();
  record.clear();
  // record holds the raw text time stamp only; otherwise it stays empty and is bound as NULL.
  if (received.form == ReceptionTime::Form::Text) setFrameTextBytes(record, timeRecord);
}

// ---- the statements --------------------------------------------------------

std::string insertBeaconsSql(int rows) {
  // Each row is "(?, ?, ?, 1" plus one "?" a value column, because the receptions count of a new
  // beacon is the literal 1. Two rows with N value columns take 2 × (3 + N) parameters.
  std::string columns = "id, frame, first_reception, receptions";
  for (const ValueColumn& column : valueColumns()) columns += ", " + column.name;
  std::string sql = "INSERT INTO beacons (" + columns + ") VALUES ";
  for (int row = 0; row < rows; ++row) {
    sql += row == 0 ? "(?, ?, ?, 1" : ", (?, ?, ?, 1";
    for (std::size_t i = 0; i < valueColumns().size(); ++i) sql += ", ?";
    sql += ")";
  }
  // A frame already in the archive makes its row do nothing, without an error; the caller sees
  // this through changes().
  return sql + " ON CONFLICT (frame) DO NOTHING";
}

// Seven placeholders a row, in the column order that bindReception and kReceptionParameters
// follow: two rows take 14 parameters.
std::string insertReceptionsSql(int rows) {
  std::string sql =
      "INSERT INTO receptions (id, beacon_id, capture_id, frame_number, rx_time_ms, rx_time_text, rx_record) VALUES ";
  for (int row = 0; row < rows; ++row) sql += row == 0 ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
  return sql;
}

void bindBeacon(Statement& insert, int first, const ReceptionRow& row, std::int64_t beaconId,
                std::int64_t receptionId) {
  // Parameters are 1-based: with first 0, the id, frame and first reception take 1 to 3, and the
  // value columns follow from 4.
  insert.bind(first + 1, beaconId).bindBlob(first + 2, row.bytes.data(), row.bytes.size()).bind(first + 3, receptionId);
  for (std::size_t i = 0; i < row.values.size(); ++i) {
    row.values[i].bindTo(insert, first + kBeaconParameters + 1 + static_cast<int>(i));
  }
}

void bindReception(Statement& insert, int first, const ReceptionRow& row, std::int64_t receptionId,
                   std::int64_t beaconId, std::int64_t captureId) {
  // The order matches insertReceptionsSql: id, beacon_id, capture_id, frame_number, rx_time_ms,
  // rx_time_text, rx_record.
  insert.bind(first + 1, receptionId).bind(first + 2, beaconId).bind(first + 3, captureId).bind(first + 4, row.number);
  row.millis.bindTo(insert, first + 5);
  row.timeText.bindTo(insert, first + 6);
  bindRecord(insert, first + 7, row.record);
}

// ---- ReceptionStore --------------------------------------------------------

ReceptionStore::ReceptionStore(Database& database)
    : database_(database),
      insertBeacon_(database, insertBeaconsSql(1)),
      insertReception_(database, insertReceptionsSql(1)),
      findBeacon_(database,
                  "SELECT b.id, r.rx_time_ms FROM beacons AS b LEFT JOIN receptions AS r ON r.id = b.first_reception "
                  "WHERE b.frame = ?1"),
      heardAgain_(database,
                  "UPDATE beacons SET receptions = receptions + 1, "
                  "first_reception = CASE WHEN ?1 THEN ?2 ELSE first_reception END WHERE id = ?3"),
      findReception_(database,
                     "SELECT r.id, r.beacon_id, b.frame, r.rx_time_ms, r.rx_time_text, r.rx_record "
                     "FROM receptions AS r JOIN beacons AS b ON b.id = r.beacon_id "
                     "WHERE r.capture_id = ?1 AND r.frame_number = ?2"),
      deleteReception_(database, "DELETE FROM receptions WHERE id = ?1"),
      heardLess_(database,
                 "UPDATE beacons SET receptions = receptions - 1 WHERE id = ?1 "
                 "RETURNING receptions, first_reception"),
      deleteBeacon_(database, "DELETE FROM beacons WHERE id = ?1"),
      // The earliest reception left, as storing chose it: the earliest time,
      // of equal ones the first stored, and without any time the first.
      firstAgain_(database,
                  "UPDATE beacons SET first_reception = (SELECT id FROM receptions WHERE beacon_id = ?1 "
                  "ORDER BY rx_time_ms IS NULL, rx_time_ms, id LIMIT 1) WHERE id = ?1"),
      lastTimed_(database,
                 "SELECT coalesce(max(frame_number), 0) FROM receptions WHERE capture_id = ?1 AND "
                 "(rx_time_ms IS NOT NULL OR rx_time_text IS NOT NULL OR rx_record IS NOT NULL)") {}

void ReceptionStore::store(const ReceptionRow& row, std::int64_t captureId, std::int64_t beaconId,
                           std::int64_t receptionId, bool beaconInserted) {
  // One change means the frame was new: its beacon row now points to this reception, so the
  // reception goes in under beaconId and nothing else is updated.
  if (!beaconInserted) {
    bindBeacon(insertBeacon_, 0, row, beaconId, receptionId);
    insertBeacon_.run();
    if (database_.changes() == 1) {
      bindReception(insertReception_, 0, row, receptionId, beaconId, captureId);
      insertReception_.run();
      return;
    }
  }
  // The row of this frame, either just inserted for it or there before.
  findBeacon_.bindBlob(1, row.bytes.data(), row.bytes.size());
  // The beacon row is looked up by the frame's bytes, whichever path brought it here.
  if (!findBeacon_.step()) throw Failure("a beacon just stored cannot be found again");
  const std::int64_t storedId = findBeacon_.integer(0);
  // Heard before: its first reception becomes this one when this is earlier.
  const bool earlier = row.millis.kind == Value::Kind::Integer &&
                       (findBeacon_.isNull(1) || row.millis.integer < findBeacon_.integer(1));
  // Reset before the next statements run, so that findBeacon_ is released.
  findBeacon_.reset();
  // An equal id means the beacon row was inserted for this very reception, so its count of 1 and
  // its first reception are already right.
  if (storedId != beaconId) {
    heardAgain_.bind(1, std::int64_t{earlier}).bind(2, receptionId).bind(3, storedId).run();
  }
  bindReception(insertReception_, 0, row, receptionId, storedId, captureId);
  insertReception_.run();
}

std::optional<ReceptionStore::Stored> ReceptionStore::find(std::int64_t captureId, std::int64_t number,
                                                           const ReceptionRow& row) {
  findReception_.bind(1, captureId).bind(2, number);
  // The unique index on (capture_id, frame_number) allows at most one row.
  if (!findReception_.step()) {
    findReception_.reset();
    return std::nullopt;
  }
  Stored stored;
  stored.id = findReception_.integer(0);
  stored.beaconId = findReception_.integer(1);
  const std::string_view recordBlob = findReception_.isNull(5) ? std::string_view() : findReception_.blob(5);
  // The reception is the row's only when the frame bytes, the milliseconds, the time text and the
  // record all match.
  stored.same = findReception_.blob(2) == row.bytes && valueOf(findReception_, 3) == row.millis &&
                valueOf(findReception_, 4) == row.timeText && recordBlob == row.record;
  findReception_.reset();
  return stored;
}

void ReceptionStore::forget(std::int64_t receptionId, std::int64_t beaconId) {
  // The reception's outbox entries go first, since the forwarding rows refer to it.
  forgetForwarding(database_, receptionId);
  deleteReception_.bind(1, receptionId).run();
  heardLess_.bind(1, beaconId);
  // No row comes back when the beacon id is not in the table; the rest is then skipped.
  if (!heardLess_.step()) {
    heardLess_.reset();
    return;
  }
  const std::int64_t left = heardLess_.integer(0);
  const std::int64_t first = heardLess_.integer(1);
  // The statement is stepped to its end before the reset.
  while (heardLess_.step()) {
  }
  heardLess_.reset();
  // A count at zero or below removes the beacon. If the reception taken back was its first,
  // firstAgain_ picks the next one.
  if (left <= 0) {
    deleteBeacon_.bind(1, beaconId).run();
  } else if (first == receptionId) {
    firstAgain_.bind(1, beaconId).run();
  }
}

std::int64_t ReceptionStore::unsettledFrom(std::int64_t captureId, std::int64_t framesKept) {
  lastTimed_.bind(1, captureId);
  // The last frame with any time value or record, or 0. With framesKept 10 and a last timed frame
  // of 7, frames 8 to 10 are unsettled. With 10 timed, min(11, 10) still leaves frame 10, whose
  // line may have been cut.
  const std::int64_t lastTimed = lastTimed_.step() ? lastTimed_.integer(0) : 0;
  lastTimed_.reset();
  return std::min(lastTimed + 1, framesKept);
}

}  // namespace krvl2::archive
