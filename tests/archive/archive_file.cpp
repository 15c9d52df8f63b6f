// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive_file.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

namespace krvl2::testing {

ArchiveFile::ArchiveFile(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + path);
  }
  sqlite3_busy_timeout(db_, 5000);
}

ArchiveFile::~ArchiveFile() { sqlite3_close(db_); }

std::vector<Row> ArchiveFile::rows(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  }
  std::vector<Row> result;
  int status = 0;
  while ((status = sqlite3_step(statement)) == SQLITE_ROW) {
    Row row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const int type = sqlite3_column_type(statement, c);
      if (type == SQLITE_NULL) {
        row.emplace_back();
      } else if (type == SQLITE_FLOAT) {
        char digits[40];
        std::snprintf(digits, sizeof digits, "%.17g", sqlite3_column_double(statement, c));
        row.emplace_back(digits);
      } else {
        row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)));
      }
    }
    result.push_back(row);
  }
  sqlite3_finalize(statement);
  if (status != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_));
  return result;
}

std::string ArchiveFile::value(const std::string& sql) {
  const auto result = rows(sql);
  if (result.size() != 1 || result[0].size() != 1 || !result[0][0]) throw std::runtime_error(sql + ": not one value");
  return *result[0][0];
}

std::string ArchiveFile::errorOf(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "";
  std::string text = message ? message : "error";
  sqlite3_free(message);
  return text;
}

}  // namespace krvl2::testing
