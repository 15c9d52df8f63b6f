// SPDX-License-Identifier: GPL-3.0-or-later
// An archive of either engine as the tests see it: where --db finds it, and
// its tables read with the engine's own library, as a dashboard reads them.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive_file.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace krvl2::testing {

enum class Engine { Sqlite, Postgres };

inline void PrintTo(Engine engine, std::ostream* out) {
  *out << (engine == Engine::Sqlite ? "sqlite" : "postgres");
}
inline std::string nameOf(Engine engine) { return engine == Engine::Sqlite ? "sqlite" : "postgres"; }

class TestArchive {
 public:
  // A new archive: a file in `dir`, or a new database of the tests' server.
  TestArchive(Engine engine, const TempDir& dir, const std::string& name = "archive.db");

  Engine engine() const { return engine_; }
  // What --db is given.
  const std::string& location() const { return location_; }

  // Rows of a query on the archive's tables (those of the schema krvl2 in
  // PostgreSQL); each value as the engine's text of it.
  std::vector<Row> rows(const std::string& sql) const;
  std::string value(const std::string& sql) const;

  // SQL for the engine: a blob's upper-case hex, and the text of the view's
  // reception time as the CSV writes it.
  std::string hexOf(const std::string& column) const;
  std::string timeTextOf(const std::string& column) const;

  // Everything the archive holds but ids and import times, by capture and
  // frame number, its outbox too: equal for archives that hold the same.
  std::string holdings() const;

 private:
  Engine engine_;
  std::string location_;
  std::string database_;
};

}  // namespace krvl2::testing
