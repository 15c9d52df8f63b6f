// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/postgres.h"

#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>

#include "capture/failure.h"

namespace krvl2::archive {

namespace {

// The first line of a message, without libpq's "ERROR:  " and trailing newlines.
std::string firstLine(const char* message) {
  std::string text = message ? message : "";
  if (text.rfind("ERROR:  ", 0) == 0) text.erase(0, 8);
  if (text.rfind("FATAL:  ", 0) == 0) text.erase(0, 8);
  // libpq's "connection to server at ... failed: FATAL:  ...".
  if (const auto fatal = text.find("failed: FATAL:  "); fatal != std::string::npos) text.erase(fatal + 8, 8);
  // Only the first line is kept, so lines that libpq adds after it are dropped.
  const auto end = text.find('\n');
  if (end != std::string::npos) text.erase(end);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text.empty() ? "the database server gave no reason" : text;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Each call fetches libpq's list of connection options with PQconndefaults and frees it again; a
// null list counts as no match.
bool isLibpqKeyword(std::string_view keyword) {
  PQconninfoOption* options = PQconndefaults();
  bool found = false;
  for (PQconninfoOption* option = options; option && option->keyword; ++option) {
    if (keyword == option->keyword) found = true;
  }
  PQconninfoFree(options);
  return found;
}

}  // namespace

bool isPostgresLocation(std::string_view location) {
  if (startsWith(location, "postgresql://") || startsWith(location, "postgres://")) return true;
  // Only the text before the first '=' is looked at: "host=h dbname=d" yields host and is a
  // database, while "/data/a=b.db" yields "/data/a", no libpq keyword, and is a file.
  const auto equals = location.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view keyword = location.substr(0, equals);
  while (!keyword.empty() && std::isspace(static_cast<unsigned char>(keyword.front()))) keyword.remove_prefix(1);
  while (!keyword.empty() && std::isspace(static_cast<unsigned char>(keyword.back()))) keyword.remove_suffix(1);
  return !keyword.empty() && isLibpqKeyword(keyword);
}

// No answer and a server refusing connections count as away; bad parameters or a server that
// answers do not, so callers rethrow their failure.
bool serverAway(const std::string& location) {
  const PGPing ping = PQping(location.c_str());
  return ping == PQPING_NO_RESPONSE || ping == PQPING_REJECT;
}

std::string shownLocation(const std::string& location) {
  if (!isPostgresLocation(location)) return location;
  if (startsWith(location, "postgresql://") || startsWith(location, "postgres://")) {
    std::string shown = location;
    const auto start = shown.find("://") + 3;
    // The user information ends at the last '@' before the path.
    const auto pathStart = shown.find_first_of("/?", start);
    const auto authority = shown.substr(start, pathStart == std::string::npos ? std::string::npos : pathStart - start);
    const auto at = authority.rfind('@');
    if (at != std::string::npos) {
      const auto colon = authority.find(':');
      if (colon != std::string::npos && colon < at) shown.erase(start + colon, at - colon);
    }
    // password=... among the parameters.
    for (auto query = shown.find('?'); query != std::string::npos;) {
      const auto key = shown.find("password=", query);
      if (key == std::string::npos) break;
      // A match such as "oldpassword=" that is not a whole parameter is stepped over.
      if (shown[key - 1] != '?' && shown[key - 1] != '&') {
        query = key + 1;
        continue;
      }
      auto end = shown.find('&', key);
      // As the last parameter, the pair goes with the separator before it: "?a=1&password=p"
      // becomes "?a=1"; otherwise with the '&' after it: "?password=p&a=1" becomes "?a=1".
      if (end == std::string::npos) {
        shown.erase(key - 1);
      } else {
        shown.erase(key, end + 1 - key);
      }
      query = shown.find('?');
    }
    return shown;
  }
  // keyword=value pairs: the password pair is left out, its value quoted or not.
  std::string shown;
  std::size_t i = 0;
  while (i < location.size()) {
    while (i < location.size() && std::isspace(static_cast<unsigned char>(location[i]))) ++i;
    const std::size_t start = i;
    while (i < location.size() && location[i] != '=' && !std::isspace(static_cast<unsigned char>(location[i]))) ++i;
    const std::string keyword = location.substr(start, i - start);
    while (i < location.size() && (location[i] == '=' || std::isspace(static_cast<unsigned char>(location[i])))) ++i;
    const std::size_t valueStart = i;
    // A quoted value runs to its closing quote, a backslash carrying the next character, so spaces
    // inside it stay part of the value.
    if (i < location.size() && location[i] == '\'') {
      for (++i; i < location.size() && location[i] != '\''; ++i) {
        if (location[i] == '\\') ++i;
      }
      if (i < location.size()) ++i;
    } else {
      while (i < location.size() && !std::isspace(static_cast<unsigned char>(location[i]))) ++i;
    }
    // "host=h password='a b' dbname=d" is shown as "host=h dbname=d"; values keep their quotes,
    // and pairs are joined by single spaces.
    if (keyword.empty() || keyword == "password") continue;
    if (!shown.empty()) shown += ' ';
    shown += keyword + "=" + location.substr(valueStart, i - valueStart);
  }
  return shown;
}

// ---- PgResult --------------------------------------------------------------

PgResult::~PgResult() {
  if (result_) PQclear(result_);
}

PgResult& PgResult::operator=(PgResult&& other) noexcept {
  if (this != &other) {
    if (result_) PQclear(result_);
    result_ = other.result_;
    other.result_ = nullptr;
  }
  return *this;
}

int PgResult::rows() const { return result_ ? PQntuples(result_) : 0; }

bool PgResult::isNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string_view PgResult::text(int row, int column) const {
  return {PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

// libpq gives a NULL value as an empty string, which reads as 0; callers that need the difference
// ask isNull first.
std::int64_t PgResult::integer(int row, int column) const {
  return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
}

std::int64_t PgResult::affected() const { return result_ ? std::strtoll(PQcmdTuples(result_), nullptr, 10) : 0; }

// Reads the text form of a bytea, hex after "\x": "\x0aff" becomes the bytes 0x0a and 0xff, in
// either letter case; an odd last digit is left out.
std::string PgResult::bytes(int row, int column) const {
  const std::string_view hex = text(row, column);
  std::string bytes;
  if (hex.size() < 2) return bytes;
  bytes.reserve((hex.size() - 2) / 2);
  const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 2; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1])));
  }
  return bytes;
}

// ---- PgConnection ----------------------------------------------------------

PgConnection::PgConnection(const std::string& location) {
  // PQconnectdb returns null only when it cannot allocate; any other failure leaves a connection
  // whose status says so.
  connection_ = PQconnectdb(location.c_str());
  if (!connection_) throw Failure("out of memory connecting to the database");
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string message = firstLine(PQerrorMessage(connection_));
    PQfinish(connection_);
    connection_ = nullptr;
    throw Failure(message);
  }
  // Notices (a table that exists already) are not the user's business.
  PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
  // One PQexec runs both settings, so text is UTF-8 and timestamptz values come as UTC.
  execute("SET client_encoding = 'UTF8'; SET TIME ZONE 'UTC'");
}

PgConnection::~PgConnection() {
  if (connection_) PQfinish(connection_);
}

bool PgConnection::lost() const { return PQstatus(connection_) == CONNECTION_BAD; }

void PgConnection::fail(pg_result* result) const {
  // Takes the result's message when there is one, else the connection's; it frees the result and
  // always throws.
  std::string message = result ? firstLine(PQresultErrorMessage(result)) : firstLine(PQerrorMessage(connection_));
  if (result) PQclear(result);
  if (PQstatus(connection_) == CONNECTION_BAD) {
    message = "the connection to the database was lost (" + message + ")";
  }
  throw Failure(message);
}

void PgConnection::execute(const char* sql) {
  pg_result* result = PQexec(connection_, sql);
  const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result);
  PQclear(result);
}

PgResult PgConnection::query(const char* sql, const std::vector<PgValue>& parameters) {
  std::vector<const char*> values;
  values.reserve(parameters.size());
  // An empty PgValue goes as a null pointer, which libpq sends as SQL NULL. With no parameter
  // types given the server infers them, hence the casts in the SQL; results come in text form.
  for (const PgValue& value : parameters) values.push_back(value ? value->c_str() : nullptr);
  pg_result* result = PQexecParams(connection_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                   nullptr, nullptr, 0);
  const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) fail(result);
  return PgResult(result);
}

// Returns an empty string when the statement succeeded, else its SQLSTATE, or a fixed state when
// the result carries none; it never throws.
std::string PgConnection::stateOf(const char* sql) {
  pg_result* result = PQexec(connection_, sql);
  const auto status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  std::string state;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    const char* code = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    state = code ? code : "08006";
  }
  if (result) PQclear(result);
  return state;
}

void PgConnection::beginCopy(const char* sql) {
  pg_result* result = PQexec(connection_, sql);
  if (!result || PQresultStatus(result) != PGRES_COPY_IN) fail(result);
  PQclear(result);
}

void PgConnection::putCopy(std::string_view data) {
  if (PQputCopyData(connection_, data.data(), static_cast<int>(data.size())) != 1) fail();
}

void PgConnection::endCopy() {
  if (PQputCopyEnd(connection_, nullptr) != 1) fail();
  pg_result* result = PQgetResult(connection_);
  // After the end of data, the server gives the COPY's own outcome; rows it rejected fail here,
  // not in putCopy.
  if (!result || PQresultStatus(result) != PGRES_COMMAND_OK) {
    // What is left of the statement's results, so that the connection can go on.
    const std::string message = firstLine(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
    if (result) PQclear(result);
    while (pg_result* rest = PQgetResult(connection_)) PQclear(rest);
    throw Failure(PQstatus(connection_) == CONNECTION_BAD
                      ? "the connection to the database was lost (" + message + ")"
                      : message);
  }
  PQclear(result);
  while (pg_result* rest = PQgetResult(connection_)) PQclear(rest);
}

void PgConnection::abortCopy() noexcept {
  // Ending with an error message makes the server fail the COPY and drop its rows; the results are
  // read to idle, and nothing is thrown.
  PQputCopyEnd(connection_, "the import was given up");
  while (pg_result* rest = PQgetResult(connection_)) PQclear(rest);
}

void PgConnection::executeQuietly(const char* sql) noexcept {
  // Used where a failure must not throw, as for the ROLLBACK of an abandoned store; any result is
  // discarded.
  if (PQstatus(connection_) != CONNECTION_OK) return;
  if (pg_result* result = PQexec(connection_, sql)) PQclear(result);
}

std::string byteaHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Hex input form of bytea: "\x", then two lowercase digits a byte, so the bytes 0x0a and 0xff
  // become "\x0aff".
  std::string hex = "\\x";
  hex.reserve(2 + bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
  }
  return hex;
}

void appendCopyText(std::string& line, std::string_view text) {
  // Escapes for COPY's text format, where a tab parts columns and a newline ends a row: a tab in
  // the text goes as a backslash and t.
  for (const char c : text) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\t':
        line += "\\t";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      default:
        line.push_back(c);
    }
  }
}

}  // namespace krvl2::archive
