// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/sqlite.h"

#include <sqlite3.h>

#include <utility>

#include "capture/failure.h"

namespace krvl2::archive {

// ---- Database --------------------------------------------------------------

namespace {

// A file name as an SQLite URI: "%", "?" and "#" and what is no printable
// ASCII escaped, and a path starting "//" kept from reading as an authority.
std::string uriOf(const std::string& path, std::string_view parameters) {
  // Hex digits for the escapes: a space (0x20) becomes "%20", and the UTF-8 bytes C3 A9 become
  // "%C3%A9", one escape per byte.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    // Only the second character of a path that starts "//" is escaped, so "//srv/a" becomes
    // "file:/%2Fsrv/a", and "srv" is not read as the URI's authority.
    const bool leadingSlashes = i == 1 && path[0] == '/' && c == '/';
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '?' || c == '#' || leadingSlashes) {
      uri += '%';
      uri += kDigits[c >> 4];
      uri += kDigits[c & 0x0F];
    } else {
      uri += static_cast<char>(c);
    }
  }
  // Any '?' in the path was escaped above, so the first '?' here is where the parameters start.
  return uri + "?" + std::string(parameters);
}

}  // namespace

Database::Database(const std::string& path, Mode mode) : path_(path) {
  // NOMUTEX leaves the connection's calls unserialized by SQLite, so the connection must be used
  // by only one thread at a time.
  int flags = SQLITE_OPEN_NOMUTEX;
  std::string name = path;
  switch (mode) {
    case Mode::Write:
      // Writing opens the path as it stands, with no URI parsing asked for, so ":memory:" keeps
      // its meaning.
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Mode::Read:
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      name = uriOf(path, "mode=ro");
      break;
    case Mode::Immutable:
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      // immutable=1 makes SQLite take no locks and never look for changes by others, which holds
      // only if nothing writes the file.
      name = uriOf(path, "mode=ro&immutable=1");
      break;
  }
  const int status = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (status != SQLITE_OK) {
    // A failed open usually still gives a handle, whose message names the cause; with no handle
    // there is only the generic text for the status. Closing a null handle does nothing.
    const std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(status);
    sqlite3_close(db_);
    db_ = nullptr;
    throw Failure(message);
  }
  // Extended codes make sqlite3_errcode give values like SQLITE_CORRUPT_INDEX, which is why
  // errorCode masks them.
  sqlite3_extended_result_codes(db_, 1);
}

Database::~Database() { sqlite3_close(db_); }

// The low 8 bits of an extended code are its primary code, so every kind of SQLITE_CORRUPT
// compares equal to SQLITE_CORRUPT.
int Database::errorCode() const { return sqlite3_errcode(db_) & 0xFF; }

Failure Database::failure() const {
  // The message is read before any other call into SQLite can replace it.
  const std::string message = sqlite3_errmsg(db_);
  const int code = errorCode();
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) return damagedArchive(message);
  return Failure(message);
}

void Database::fail() const { throw failure(); }

Failure damagedArchive(const std::string& what) {
  return Failure("the archive is damaged (" + what +
                 "); left as it is. Save what is left into a new archive with the sqlite3 "
                 "shell's .recover, or its .dump where it has none: see \"A DAMAGED ARCHIVE\" in krvl2-dump(1)");
}

void Database::execute(std::string_view sql) {
  const std::string text(sql);
  // sqlite3_exec runs the statements in turn and stops at the first error; the ones before it keep
  // their effect unless a transaction surrounds them.
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

std::int64_t Database::queryInteger(std::string_view sql) {
  Statement statement(*this, sql);
  // A query with no row gives 0, the same as a first column holding 0 or NULL.
  return statement.step() ? statement.integer(0) : 0;
}

std::int64_t Database::lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

// ---- Statement -------------------------------------------------------------

Statement::Statement(Database& database, std::string_view sql) : database_(&database) {
  // The length is passed, so `sql` need not end in a NUL. Only its first statement is compiled,
  // and the rest is ignored.
  if (sqlite3_prepare_v3(database.handle(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement_, nullptr) != SQLITE_OK) {
    database.fail();
  }
}

Statement::~Statement() { sqlite3_finalize(statement_); }

// The moved-from object keeps a null statement, which its destructor's finalize ignores.
Statement::Statement(Statement&& other) noexcept
    : database_(other.database_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(statement_);
    database_ = other.database_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) database_->fail();
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (sqlite3_bind_double(statement_, index, value) != SQLITE_OK) database_->fail();
  return *this;
}

Statement& Statement::bindText(int index, std::string_view text) {
  // SQLITE_STATIC makes SQLite use the caller's bytes without copying them, hence the header's
  // lifetime rule.
  if (sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK) {
    database_->fail();
  }
  return *this;
}

Statement& Statement::bindBlob(int index, const void* data, std::size_t size) {
  // An empty blob is still a blob, not NULL.
  static const char kNothing = 0;
  // SQLite binds a null pointer as SQL NULL, and an empty vector's data() may be null, so size 0
  // points at kNothing instead.
  if (sqlite3_bind_blob64(statement_, index, size ? data : &kNothing, size, SQLITE_STATIC) != SQLITE_OK) {
    database_->fail();
  }
  return *this;
}

Statement& Statement::bindNull(int index) {
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) database_->fail();
  return *this;
}

bool Statement::step() {
  const int status = sqlite3_step(statement_);
  if (status == SQLITE_ROW) return true;
  if (status == SQLITE_DONE) return false;
  // The statement's own error; reset so that it can run again.
  const Failure failure = database_->failure();
  sqlite3_reset(statement_);
  throw failure;
}

void Statement::run() {
  // A row from step is ignored rather than treated as an error. The reset frees the statement's
  // read locks and readies it; if step throws, it has already reset.
  step();
  reset();
}

// Bindings stay because sqlite3_clear_bindings is never called.
void Statement::reset() { sqlite3_reset(statement_); }

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

bool Statement::isText(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_TEXT; }

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(statement_, column); }

std::string_view Statement::text(int column) const {
  const auto* text = sqlite3_column_text(statement_, column);
  // column_bytes is called after column_text, since the text conversion can change the byte count.
  // The view lasts only until the next step, reset or finalize.
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

std::string_view Statement::blob(int column) const {
  const auto* data = sqlite3_column_blob(statement_, column);
  return {static_cast<const char*>(data), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
}

}  // namespace krvl2::archive
