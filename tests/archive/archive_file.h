// SPDX-License-Identifier: GPL-3.0-or-later
// An archive file read with SQLite itself, as another program reads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace krvl2::testing {

using Row = std::vector<std::optional<std::string>>;

class ArchiveFile {
 public:
  // Opens the file for reading (and writing, to change it behind the tool's back).
  explicit ArchiveFile(const std::string& path);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Every row of a query, each value as SQLite's text of it (NULL as nothing),
  // a REAL with all the digits of its double.
  std::vector<Row> rows(const std::string& sql);
  // The single value of a query.
  std::string value(const std::string& sql);
  // The error message of a query that fails, or "" when it runs.
  std::string errorOf(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace krvl2::testing
