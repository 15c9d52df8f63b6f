// SPDX-License-Identifier: GPL-3.0-or-later
// A thin layer over the SQLite C library: a connection and prepared
// statements that close themselves, and every error as a Failure carrying
// SQLite's own message ("database is locked", "disk I/O error"). SQLite's
// finding that the file is damaged is said so, with how to save what is left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/failure.h"

struct sqlite3;
struct sqlite3_stmt;

namespace krvl2::archive {

class Database;

// A statement prepared once and run many times: bind, step, reset.
class Statement {
 public:
  Statement() = default;
  Statement(Database& database, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1. Texts and blobs must stay alive until the
  // statement is reset or bound again.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bindText(int index, std::string_view text);
  Statement& bindBlob(int index, const void* data, std::size_t size);
  Statement& bindNull(int index);
  // A value, or NULL when there is none.
  Statement& bindOptional(int index, const std::optional<std::int64_t>& value) {
    return value ? bind(index, *value) : bindNull(index);
  }
  Statement& bindOptionalText(int index, const std::optional<std::string>& text) {
    return text ? bindText(index, std::string_view(*text)) : bindNull(index);
  }

  // Runs the statement to its next row: true when there is one.
  bool step();
  // Runs a statement that gives no rows, then makes it ready to run again.
  void run();
  // Ready to run again, with its bindings kept.
  void reset();

  // Columns count from 0.
  bool isNull(int column) const;
  bool isText(int column) const;
  std::int64_t integer(int column) const;
  std::string_view text(int column) const;
  std::string_view blob(int column) const;

 private:
  Database* database_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
};

class Database {
 public:
  enum class Mode {
    Write,      // reading and writing, made when missing
    Read,       // reading only, beside other programs that may write it
    Immutable,  // reading only a file that nothing writes (a read-only medium)
  };

  // Opens the database file at `path` (":memory:": one in memory). Throws a
  // Failure with SQLite's message; reading, the file is opened only by the
  // first statement.
  Database(const std::string& path, Mode mode);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs statements that give no rows.
  void execute(std::string_view sql);
  // The first column of the first row of a query, as an integer.
  std::int64_t queryInteger(std::string_view sql);

  std::int64_t lastInsertRowid() const;
  // Rows changed by the last statement.
  int changes() const;

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  // The failure of the last call into SQLite, and its primary result code.
  Failure failure() const;
  [[noreturn]] void fail() const;
  int errorCode() const;

 private:
  sqlite3* db_ = nullptr;
  std::string path_;
};

// What SQLite's finding of damage in the archive (`what`) is said as.
Failure damagedArchive(const std::string& what);

}  // namespace krvl2::archive
