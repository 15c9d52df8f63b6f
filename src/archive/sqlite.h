// SPDX-License-Identifier: GPL-3.0-or-later
// A thin layer over the SQLite C library: a connection and prepared
// statements that close themselves, and every error as a Failure carrying
// SQLite's own message ("database is locked", "disk I/O error").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  // Opens an existing database file for reading and writing, or creates it
  // when `create`. Throws a Failure with SQLite's message.
  Database(const std::string& path, bool create);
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
  // The failure of the last call into SQLite.
  [[noreturn]] void fail() const;

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace krvl2::archive
