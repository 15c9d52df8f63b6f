// SPDX-License-Identifier: GPL-3.0-or-later
#include "test_archive.h"

#include <stdexcept>

namespace krvl2::testing {

// Keeps the engine and decides where the archive lives: for SQLite, `location_` is a file path in
// `dir`; for PostgreSQL, `location_` is whatever the shared server returns for a new database, and
// `database_` is the text after its last slash (with no slash, `rfind` gives npos, npos + 1 wraps
// to 0, and the whole location is taken).
TestArchive::TestArchive(Engine engine, const TempDir& dir, const std::string& name) : engine_(engine) {
  if (engine == Engine::Sqlite) {
    location_ = dir.file(name);
    return;
  }
  location_ = sharedPgServer().newDatabase();
  database_ = location_.substr(location_.rfind('/') + 1);
}

std::vector<Row> TestArchive::rows(const std::string& sql) const {
  // SQLite opens a new `ArchiveFile` on each call; PostgreSQL prepends a `search_path` so that
  // unqualified table names in `sql` resolve to the schema krvl2.
  if (engine_ == Engine::Sqlite) return ArchiveFile(location_).rows(sql);
  return sharedPgServer().rows(database_, "SET search_path = krvl2; " + sql);
}

std::string TestArchive::value(const std::string& sql) const {
  const auto result = rows(sql);
  if (result.size() != 1 || result[0].size() != 1 || !result[0][0]) throw std::runtime_error(sql + ": not one value");
  return *result[0][0];
}

// `nullif` turns SQLite's empty hex text into NULL, matching PostgreSQL, and `upper` matches
// PostgreSQL's lower-case `encode` output to SQLite's upper-case `hex`.
std::string TestArchive::hexOf(const std::string& column) const {
  // SQLite writes no blob as an empty text.
  return engine_ == Engine::Sqlite ? "nullif(hex(" + column + "), '')" : "upper(encode(" + column + ", 'hex'))";
}

std::string TestArchive::timeTextOf(const std::string& column) const {
  if (engine_ == Engine::Sqlite) return column;
  // PostgreSQL's timestamp is converted to UTC text with milliseconds and a trailing Z; SQLite
  // already stores the text, so its column is used as it stands.
  return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
}

std::string TestArchive::holdings() const {
  std::string text;
  // Writes each value followed by a space, with NULL for a missing value, and ends each row with a
  // newline, so the four result sets join into one comparable text.
  const auto add = [&](const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      for (const auto& value : row) text += value.value_or("NULL") + " ";
      text += "\n";
    }
  };
  // Ids and import times are left out and the rows are ordered by id, capture and frame, so two
  // archives holding the same data give identical text.
  add(rows("SELECT sha256, path, size, frames_kept, read_failure FROM captures ORDER BY id"));
  add(rows("SELECT c.sha256, r.frame_number, " + hexOf("b.frame") + ", r.rx_time_ms, r.rx_time_text, " +
           hexOf("r.rx_record") +
           ", b.receptions, CASE WHEN b.first_reception = r.id THEN 'first' ELSE '' END "
           "FROM receptions AS r JOIN beacons AS b ON b.id = r.beacon_id JOIN captures AS c ON c.id = r.capture_id "
           "ORDER BY c.id, r.frame_number"));
  add(rows("SELECT count(*), sum(receptions) FROM beacons"));
  add(rows("SELECT c.sha256, r.frame_number, f.url, f.state, f.tries, f.next_try_ms, f.last_try_utc, f.http_status, "
           "f.answer FROM forwarding AS f JOIN receptions AS r ON r.id = f.reception_id "
           "JOIN captures AS c ON c.id = r.capture_id ORDER BY c.id, r.frame_number, f.url"));
  return text;
}

}  // namespace krvl2::testing
