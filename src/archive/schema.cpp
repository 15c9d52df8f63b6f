// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/schema.h"

namespace krvl2::archive {

namespace {

using telemetry::Field;

// What the CSV prints as text stays text; counts are integers; scaled
// readings are REAL.
const char* sqlTypeOf(Field field) {
  if (!telemetry::isNumericField(field)) return "TEXT";
  if (field == Field::Sequence || field == Field::TotalCurrent) return "INTEGER";
  return "REAL";
}

// A capture's frame is received once, however often its capture is read.
constexpr const char* kReceptionsOfCapture =
    "CREATE UNIQUE INDEX receptions_of_capture ON receptions (capture_id, frame_number);\n";

// The outbox: a reception waits for each server it goes to until the server
// accepts it or refuses it. The servers' addresses are kept without a user
// or password.
constexpr const char* kForwarding =
    "CREATE TABLE forwarding (\n"
    "  reception_id INTEGER NOT NULL REFERENCES receptions(id),\n"
    "  url TEXT NOT NULL,\n"
    "  state TEXT NOT NULL,\n"
    "  tries INTEGER NOT NULL,\n"
    "  next_try_ms INTEGER NOT NULL,\n"
    "  last_try_utc TEXT,\n"
    "  http_status INTEGER,\n"
    "  answer TEXT,\n"
    "  PRIMARY KEY (reception_id, url)\n"
    ");\n"
    "CREATE INDEX forwarding_due ON forwarding (url, state, next_try_ms);\n";

// The readings of the power system and the transceiver, whose value is not
// the field itself (or may be missing, as the signal strength's may).
bool keepsRaw(Field field) { return telemetry::isNumericField(field) && field != Field::Sequence; }

}  // namespace

const std::vector<ValueColumn>& valueColumns() {
  static const std::vector<ValueColumn> columns = [] {
    std::vector<ValueColumn> list;
    for (const telemetry::FieldLayout& layout : telemetry::fieldLayouts()) {
      list.push_back({layout.field, false, layout.name});
      if (keepsRaw(layout.field)) list.push_back({layout.field, true, std::string(layout.name) + "_raw"});
    }
    return list;
  }();
  return columns;
}

std::string schemaSql() {
  std::string beaconColumns;
  std::string telemetryColumns;
  for (const ValueColumn& column : valueColumns()) {
    beaconColumns += ",\n  " + column.name + " " + (column.raw ? "INTEGER" : sqlTypeOf(column.field));
    if (!column.raw) telemetryColumns += ", b." + column.name;
  }
  return "CREATE TABLE captures (\n"
         "  id INTEGER PRIMARY KEY,\n"
         "  sha256 TEXT NOT NULL UNIQUE,\n"
         "  path TEXT NOT NULL,\n"
         "  size INTEGER NOT NULL,\n"
         "  imported_utc TEXT NOT NULL,\n"
         "  frames_kept INTEGER NOT NULL,\n"
         "  read_failure TEXT\n"
         ");\n"
         "CREATE TABLE beacons (\n"
         "  id INTEGER PRIMARY KEY,\n"
         "  frame BLOB NOT NULL UNIQUE,\n"
         "  first_reception INTEGER NOT NULL REFERENCES receptions(id),\n"
         "  receptions INTEGER NOT NULL" +
         beaconColumns +
         "\n);\n"
         "CREATE TABLE receptions (\n"
         "  id INTEGER PRIMARY KEY,\n"
         "  beacon_id INTEGER NOT NULL REFERENCES beacons(id),\n"
         "  capture_id INTEGER NOT NULL REFERENCES captures(id),\n"
         "  frame_number INTEGER NOT NULL,\n"
         "  rx_time_ms INTEGER,\n"
         "  rx_time_text TEXT,\n"
         "  rx_record BLOB\n"
         ");\n" +
         std::string(kReceptionsOfCapture) +
         "CREATE VIEW telemetry AS\n"
         "  SELECT coalesce(r.rx_time_text, strftime('%Y-%m-%dT%H:%M:%fZ', r.rx_time_ms / 1000.0, 'unixepoch'))\n"
         "      AS " +
         std::string(telemetry::kReceptionTimeColumn) +
         telemetryColumns +
         ", hex(b.frame) AS hex, b.receptions\n"
         "  FROM beacons AS b JOIN receptions AS r ON r.id = b.first_reception;\n" +
         std::string(kForwarding);
}

std::string upgradeSql(std::int64_t version) {
  std::string sql;
  // Each capture of a version-1 archive was imported once, so its frame
  // numbers are unique already.
  if (version < 2) sql += kReceptionsOfCapture;
  // Nothing of an older archive was forwarded by it: its outbox starts empty.
  if (version < 3) sql += kForwarding;
  if (!sql.empty()) sql += "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
  return sql;
}

}  // namespace krvl2::archive
