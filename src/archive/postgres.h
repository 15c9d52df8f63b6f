// SPDX-License-Identifier: GPL-3.0-or-later
// A thin layer over libpq, PostgreSQL's C library: a connection, results that
// clear themselves, statements run with their values as parameters (never
// written into the statement's text), and COPY into a table. Every error is a
// Failure carrying the server's or libpq's own message, first line only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace krvl2::archive {

// Whether `location` names a PostgreSQL database rather than a file: a
// postgresql:// or postgres:// URI, or a libpq connection string of
// keyword=value pairs whose first keyword is one of libpq's.
bool isPostgresLocation(std::string_view location);

// Whether the server that `location` names does not answer, or does not
// take connections yet (it is starting, stopping, or away), rather than
// refusing this connection.
bool serverAway(const std::string& location);

// The location as it may be shown: the password of a URI or of a
// password=... pair left out.
std::string shownLocation(const std::string& location);

class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* result) : result_(result) {}
  ~PgResult();
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
  PgResult& operator=(PgResult&& other) noexcept;
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;

  int rows() const;
  bool isNull(int row, int column) const;
  std::string_view text(int row, int column) const;
  std::int64_t integer(int row, int column) const;
  // A bytea column, as the server writes it in text (\x and hex digits).
  std::string bytes(int row, int column) const;
  // The rows a statement inserted, changed or deleted.
  std::int64_t affected() const;

 private:
  pg_result* result_ = nullptr;
};

// A parameter's text, or NULL.
using PgValue = std::optional<std::string>;

class PgConnection {
 public:
  // Connects to the database; throws a Failure with libpq's message, the
  // password never in it.
  explicit PgConnection(const std::string& location);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // Runs statements without parameters (no content of a capture is ever in
  // them).
  void execute(const char* sql);
  // Runs one statement with its parameters, in text form; a bytea parameter
  // as the text of bytaHex().
  PgResult query(const char* sql, const std::vector<PgValue>& parameters = {});

  // COPY ... FROM STDIN: begin, send rows in COPY's text form, end.
  void beginCopy(const char* sql);
  void putCopy(std::string_view data);
  void endCopy();
  // Gives up a COPY begun, which then stores nothing; never throws.
  void abortCopy() noexcept;
  // Runs `sql` and ignores its failure (a ROLLBACK on the way out).
  void executeQuietly(const char* sql) noexcept;

  // Runs `sql` and gives back its SQLSTATE ("" when it ran).
  std::string stateOf(const char* sql);

  // The failure of the connection's last call.
  [[noreturn]] void fail(pg_result* result = nullptr) const;

  // Whether the connection to the server is gone (the server stopped or
  // restarted, the network failed): it is then of no more use.
  bool lost() const;

  pg_conn* handle() const { return connection_; }

 private:
  pg_conn* connection_ = nullptr;
};

// Bytes as a bytea's text input: \x and two hex digits a byte.
std::string byteaHex(std::string_view bytes);
// A value in COPY's text form: backslash, tab, newline and carriage return escaped.
void appendCopyText(std::string& line, std::string_view text);

}  // namespace krvl2::archive
