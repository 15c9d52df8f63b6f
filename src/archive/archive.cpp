// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/archive.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "archive/reception_rows.h"
#include "archive/schema.h"
#include "capture/failure.h"
#include "capture/frame_text.h"
#include "telemetry/reception_times.h"

namespace krvl2::archive {

namespace {

// The first 100 bytes of every SQLite database: its header.
constexpr std::size_t kHeaderSize = 100;
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t kFormatVersionOffset = 18;
constexpr std::size_t kUserVersionOffset = 60;
constexpr std::size_t kApplicationIdOffset = 68;

// How long a wait for another program's write lock goes unsaid, and the
// longest pause between two looks at the lock.
constexpr auto kQuietWait = std::chrono::seconds(1);
constexpr int kLongestPauseMs = 50;

std::int64_t bigEndian32(const std::string& bytes, std::size_t offset) {
  std::int64_t value = 0;
  for (std::size_t i = offset; i < offset + 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

Failure notAnArchive(const std::string& what) {
  return Failure("not a telemetry archive of krvl2-dump (" + what + "); left as it is");
}

Failure laterSchema(std::int64_t version) {
  return Failure("an archive of a later krvl2-dump (schema " + std::to_string(version) + ", this one knows " +
                 std::to_string(kSchemaVersion) + "); left as it is");
}

// What the file at `path` is, looked at before SQLite opens it, since merely
// opening a database may change it (a journal left behind is played back).
// An archive in WAL mode is read beside a writer without waiting for it.
enum class Found { NoFile, EmptyFile, Archive, WalArchive };

Found checkedBeforeOpening(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      const Failure missingDirectory = openFailure(ENOENT, path);
      if (missingDirectory.message() != ioErrorMessage(ENOENT)) throw missingDirectory;
      return Found::NoFile;
    }
    throw openFailure(errno, path);
  }
  struct stat info {};
  std::string header(kHeaderSize, '\0');
  std::size_t got = 0;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  while (regular && got < header.size()) {
    const auto n = ::read(fd, header.data() + got, header.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!regular) throw notAnArchive("not a file");
  // A new archive's file goes from no bytes to its whole first page, header
  // and all, in one write: another program that is making it is waited for
  // inside SQLite's lock.
  if (info.st_size == 0) return Found::EmptyFile;
  if (got < kHeaderSize || header.compare(0, kSqliteMagic.size(), kSqliteMagic) != 0) {
    throw notAnArchive("not an SQLite database");
  }
  if (bigEndian32(header, kApplicationIdOffset) != kApplicationId) {
    throw notAnArchive("an SQLite database of another program");
  }
  if (const auto version = bigEndian32(header, kUserVersionOffset); version > kSchemaVersion) {
    throw laterSchema(version);
  }
  // The file format's read and write versions: 2 in WAL mode.
  return header[kFormatVersionOffset] == 2 && header[kFormatVersionOffset + 1] == 2 ? Found::WalArchive
                                                                                    : Found::Archive;
}

// The first of the quick check's findings, without the heading of the
// database it names.
std::string firstFinding(std::string_view findings) {
  constexpr std::string_view kHeading = "*** in database main ***\n";
  if (findings.starts_with(kHeading)) findings.remove_prefix(kHeading.size());
  return std::string(findings.substr(0, findings.find('\n')));
}

// Whether changes of a writer wait beside the file, in its WAL or journal,
// which a reader that takes the file as unchanging would not see.
bool changesWaitBeside(const std::string& path) {
  for (const char* suffix : {"-wal", "-journal"}) {
    struct stat info {};
    if (::stat((path + suffix).c_str(), &info) == 0 && info.st_size > 0) return true;
  }
  return false;
}

// The frame text of a blob's bytes.
void textOf(std::string_view bytes, std::string& text) {
  setFrameText(text, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace

// ---- Archive ---------------------------------------------------------------

struct Archive::Waiting {
  std::function<void()> notice;
  std::thread::id owner = std::this_thread::get_id();
  std::chrono::steady_clock::time_point since;
  bool said = false;
};

Archive::Archive(const std::string& path, Access access, std::function<void()> waiting)
    : waiting_(std::make_unique<Waiting>()) {
  waiting_->notice = std::move(waiting);
  const Found found = checkedBeforeOpening(path);
  if (access == Access::Read) {
    if (found == Found::NoFile) throw openFailure(ENOENT, path);
    openForReading(found == Found::EmptyFile ? ":memory:" : path);
    return;
  }
  database_ = std::make_unique<Database>(path, Database::Mode::Write);
  openForWriting(found == Found::WalArchive);
}

Archive::~Archive() = default;

int Archive::waitForLock(void* context, int count) {
  // Another program holds the lock: it lets go when it is done, or when its
  // process ends, however it ends. It is waited for as long as it works.
  Waiting& waiting = *static_cast<Waiting*>(context);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) waiting.since = now;
  if (!waiting.said && now - waiting.since >= kQuietWait && std::this_thread::get_id() == waiting.owner) {
    waiting.said = true;
    if (waiting.notice) waiting.notice();
  }
  sqlite3_sleep(std::min(count + 1, kLongestPauseMs));
  return 1;
}

void Archive::openForWriting(bool walArchive) {
  Database& database = *database_;
  sqlite3_busy_handler(database.handle(), &Archive::waitForLock, waiting_.get());
  // Large pages: fewer of them to write for the many small rows. Only a new
  // database takes them.
  database.execute("PRAGMA page_size = 16384");
  // An archive made already, in WAL mode, is looked at without the write
  // lock, which another program may hold for long: a live session goes on
  // meanwhile, its beacons waiting for the archive.
  bool exists = false;
  if (walArchive) {
    database.execute("BEGIN");
    try {
      exists = database.queryInteger("PRAGMA application_id") != 0 ||
               database.queryInteger("SELECT count(*) FROM sqlite_schema") != 0;
      if (exists) checkHeader();
      database.execute("COMMIT");
    } catch (...) {
      sqlite3_exec(database.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  bool made = false;
  // Anything else is looked at again under the write lock: another program
  // may have made the archive since, or be making it now.
  if (!exists) {
    database.execute("BEGIN IMMEDIATE");
    try {
      made = database.queryInteger("PRAGMA application_id") == 0 && database.queryInteger("PRAGMA user_version") == 0 &&
             database.queryInteger("SELECT count(*) FROM sqlite_schema") == 0;
      if (made) {
        // A new archive, made in one transaction: a kill halfway leaves an empty file.
        database.execute("PRAGMA application_id = " + std::to_string(kApplicationId));
        database.execute("PRAGMA user_version = " + std::to_string(kSchemaVersion));
        database.execute(schemaSql());
      } else {
        checkHeader();
      }
      database.execute("COMMIT");
    } catch (...) {
      sqlite3_exec(database.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
  if (!made) {
    // Damage is found before anything is written: a quick check reads every
    // page once, and leaves out only the slow comparison of indexes with
    // their tables.
    Statement check(database, "PRAGMA quick_check(1)");
    if (check.step() && check.text(0) != "ok") throw damagedArchive(firstFinding(check.text(0)));
  }
  // The change to WAL mode needs the file to itself for a moment. SQLite
  // gives up at once, without asking the busy handler, when waiting could
  // deadlock with another connection that holds a lock of its own (many
  // programs making one archive at once): it is tried again, for as long as
  // the others work.
  for (int tries = 0;; ++tries) {
    try {
      database.execute("PRAGMA journal_mode = WAL");
      break;
    } catch (const Failure&) {
      if (database.errorCode() != SQLITE_BUSY) throw;
      waitForLock(waiting_.get(), tries);
    }
  }
  // In WAL mode a commit that the operating system has is safe from a crash
  // of the program; only a power cut may lose the last ones, never the file.
  database.execute("PRAGMA synchronous = NORMAL");
  // Room for the upper levels of the frames' index of a large archive, where a
  // beacon heard after the sequence number wrapped around goes in.
  database.execute("PRAGMA cache_size = -65536");
  database.execute("PRAGMA journal_size_limit = 67108864");
}

void Archive::openForReading(const std::string& path) {
  if (path == ":memory:") {
    // An empty file: an archive without beacons, left as it is.
    database_ = std::make_unique<Database>(path, Database::Mode::Write);
    database_->execute(schemaSql());
    return;
  }
  // Reading only: the file, its folder or its medium may be read-only.
  database_ = std::make_unique<Database>(path, Database::Mode::Read);
  sqlite3_busy_handler(database_->handle(), &Archive::waitForLock, waiting_.get());
  try {
    checkHeader();
  } catch (const Failure&) {
    const int code = database_->errorCode();
    // A reader of a WAL file needs its shared-memory file, which a read-only
    // folder or medium cannot give it. A file without changes waiting beside
    // it is then read as it stands.
    if ((code != SQLITE_CANTOPEN && code != SQLITE_READONLY) || changesWaitBeside(path)) throw;
    database_ = std::make_unique<Database>(path, Database::Mode::Immutable);
    checkHeader();
  }
  // More of SQLite's checks of each page as it is read.
  database_->execute("PRAGMA cell_size_check = ON");
}

void Archive::checkHeader() {
  // Another program may have changed the file since it was looked at, and a
  // journal played back on opening may have changed the header: ask again.
  const std::int64_t applicationId = database_->queryInteger("PRAGMA application_id");
  if (applicationId != kApplicationId) throw notAnArchive("an SQLite database of another program");
  if (const std::int64_t version = database_->queryInteger("PRAGMA user_version"); version > kSchemaVersion) {
    throw laterSchema(version);
  }
}

std::vector<KnownCapture> Archive::knownCaptures() {
  Statement captures(*database_, "SELECT id, sha256, size, frames_kept FROM captures WHERE size > 0 ORDER BY id");
  std::vector<KnownCapture> known;
  while (captures.step()) {
    KnownCapture& capture = known.emplace_back();
    capture.id = captures.integer(0);
    capture.content.sha256.assign(captures.text(1));
    capture.content.size = static_cast<std::uint64_t>(captures.integer(2));
    capture.framesKept = captures.integer(3);
  }
  return known;
}

void Archive::beginWriting() {
  database_->execute("BEGIN IMMEDIATE");
  try {
    // Another program may have brought it up to date meanwhile: asked
    // within the transaction.
    const std::string upgrade = upgradeSql(database_->queryInteger("PRAGMA user_version"));
    if (!upgrade.empty()) database_->execute(upgrade);
  } catch (...) {
    sqlite3_exec(database_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

ImportStart Archive::beginImport(const std::string& capturePath, CaptureInput& input) {
  ImportStart start;
  if (!input.isRegularFile()) {
    auto hash = std::make_shared<ContentHash>();
    beginWriting();
    try {
      hash->expect(knownCaptures());
      input.observeReads([hash](std::span<const std::uint8_t> bytes) { hash->add(bytes); });
      auto import = std::make_unique<CaptureImport>(*database_, capturePath, hash);
      import->forwardTo(forwardUrls_);
      start.import = std::move(import);
    } catch (...) {
      sqlite3_exec(database_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    return start;
  }
  // The file is hashed expecting the captures as they are; should another
  // import have come in before the write lock is had, it is hashed again.
  std::vector<KnownCapture> known = knownCaptures();
  std::unique_ptr<ContentHash> hash;
  const auto hashFile = [&]() -> bool {
    hash = std::make_unique<ContentHash>();
    hash->expect(known);
    try {
      hashContent(input, *hash);
    } catch (const Failure& failure) {
      start.unreadable = failure;
      return false;
    }
    const KnownCapture* longest = hash->longestBeginning();
    return !longest || longest->content.size != hash->current().size;
  };
  if (!hashFile()) return start;
  beginWriting();
  try {
    const auto sameCaptures = [](const std::vector<KnownCapture>& a, const std::vector<KnownCapture>& b) {
      return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const KnownCapture& x, const KnownCapture& y) {
        return x.id == y.id && x.content.size == y.content.size && x.content.sha256 == y.content.sha256 &&
               x.framesKept == y.framesKept;
      });
    };
    if (std::vector<KnownCapture> now = knownCaptures(); !sameCaptures(now, known)) {
      known = std::move(now);
      if (!hashFile()) {
        sqlite3_exec(database_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        return start;
      }
    }
    std::optional<KnownCapture> grows;
    if (const KnownCapture* longest = hash->longestBeginning()) grows = *longest;
    auto import = std::make_unique<CaptureImport>(*database_, capturePath, hash->finish(), grows);
    import->forwardTo(forwardUrls_);
    start.import = std::move(import);
  } catch (...) {
    sqlite3_exec(database_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return start;
}

std::vector<telemetry::CaptureName> Archive::captureNames() {
  std::vector<telemetry::CaptureName> names;
  Statement captures(*database_, "SELECT id, path FROM captures ORDER BY id");
  while (captures.step()) names.push_back({captures.integer(0), std::string(captures.text(1))});
  return names;
}

ReceptionIndex Archive::receptions() {
  std::vector<ReceptionIndex::Row> rows;
  Statement all(*database_, "SELECT beacon_id, capture_id, rx_time_ms FROM receptions ORDER BY id");
  while (all.step()) {
    ReceptionIndex::Row row{all.integer(0), {all.integer(1), std::nullopt}};
    if (!all.isNull(2)) row.reception.unixMillis = all.integer(2);
    rows.push_back(row);
  }
  return ReceptionIndex::build(rows);
}

ReceptionIndex ReceptionIndex::build(const std::vector<Row>& rows) {
  // The receptions in the table's order, then put in order of their beacon.
  std::int64_t lastBeacon = 0;
  for (const Row& row : rows) lastBeacon = std::max(lastBeacon, row.beacon);
  ReceptionIndex index;
  index.start_.assign(static_cast<std::size_t>(lastBeacon) + 2, 0);
  for (const Row& row : rows) {
    if (row.beacon >= 0) ++index.start_[static_cast<std::size_t>(row.beacon) + 1];
  }
  for (std::size_t b = 1; b < index.start_.size(); ++b) index.start_[b] += index.start_[b - 1];
  index.receptions_.resize(index.start_.back());
  std::vector<std::uint32_t> next(index.start_.begin(), index.start_.end() - 1);
  for (const Row& row : rows) {
    if (row.beacon >= 0) index.receptions_[next[static_cast<std::size_t>(row.beacon)]++] = row.reception;
  }
  return index;
}

std::span<const telemetry::Reception> ReceptionIndex::of(std::int64_t beaconId) const {
  if (beaconId < 0 || static_cast<std::size_t>(beaconId) + 1 >= start_.size()) return {};
  const auto from = start_[static_cast<std::size_t>(beaconId)];
  const auto to = start_[static_cast<std::size_t>(beaconId) + 1];
  return std::span<const telemetry::Reception>(receptions_).subspan(from, to - from);
}

// ---- the cursor ------------------------------------------------------------

namespace {

class SqliteBeaconCursor : public BeaconCursor {
 public:
  SqliteBeaconCursor(Database& database, std::optional<std::int64_t> since, std::optional<std::int64_t> until)
      : database_(database),
        beacons_(database_,
                 "SELECT b.frame, r.rx_record, r.rx_time_ms, r.frame_number, c.id, c.path, c.frames_kept, b.id "
                 "FROM beacons AS b JOIN receptions AS r ON r.id = b.first_reception "
                 "JOIN captures AS c ON c.id = r.capture_id "
                 "WHERE ?1 OR (r.rx_time_ms >= ?2 AND r.rx_time_ms < ?3) "
                 "ORDER BY r.rx_time_ms IS NULL, r.rx_time_ms, b.id") {
    // Without a span, also the beacons whose receptions carry no time.
    beacons_.bind(1, std::int64_t{!since && !until})
        .bind(2, since.value_or(INT64_MIN))
        .bind(3, until.value_or(INT64_MAX));
    // All beacons are read as of one moment, whatever an import does meanwhile.
    database_.execute("BEGIN");
  }
  ~SqliteBeaconCursor() override { sqlite3_exec(database_.handle(), "ROLLBACK", nullptr, nullptr, nullptr); }

  bool next() override {
    if (!beacons_.step()) return false;
    textOf(beacons_.blob(0), frame_);
    // The record as the capture gave it: a text time stamp as it stood, a time
    // in milliseconds in the logger's 8-byte form.
    if (!beacons_.isNull(1)) {
      textOf(beacons_.blob(1), record_);
    } else if (!beacons_.isNull(2)) {
      record_ = telemetry::millisecondRecord(beacons_.integer(2));
    } else {
      record_.clear();
    }
    frameNumber_ = beacons_.integer(3);
    captureId_ = beacons_.integer(4);
    capturePath_.assign(beacons_.text(5));
    captureFrames_ = beacons_.integer(6);
    beaconId_ = beacons_.integer(7);
    return true;
  }

 private:
  Database& database_;
  Statement beacons_;
};

}  // namespace

std::unique_ptr<BeaconCursor> Archive::beacons(std::optional<std::int64_t> since, std::optional<std::int64_t> until) {
  return std::make_unique<SqliteBeaconCursor>(*database_, since, until);
}

// ---- a copy ----------------------------------------------------------------

std::vector<CaptureRecord> Archive::captureRecords() {
  std::vector<CaptureRecord> records;
  Statement captures(*database_,
                     "SELECT id, sha256, path, size, imported_utc, frames_kept, read_failure FROM captures ORDER BY id");
  while (captures.step()) {
    CaptureRecord& record = records.emplace_back();
    record.id = captures.integer(0);
    record.sha256.assign(captures.text(1));
    record.path.assign(captures.text(2));
    record.size = captures.integer(3);
    record.importedUtc.assign(captures.text(4));
    record.framesKept = captures.integer(5);
    if (!captures.isNull(6)) record.readFailure.emplace(captures.text(6));
  }
  return records;
}

std::vector<CopiedReception> Archive::receptionsOf(std::int64_t captureId) {
  std::vector<CopiedReception> receptions;
  Statement rows(*database_,
                 "SELECT r.frame_number, b.frame, r.rx_record, r.rx_time_ms FROM receptions AS r "
                 "JOIN beacons AS b ON b.id = r.beacon_id WHERE r.capture_id = ?1 ORDER BY r.id");
  rows.bind(1, captureId);
  while (rows.step()) {
    CopiedReception& reception = receptions.emplace_back();
    reception.number = rows.integer(0);
    textOf(rows.blob(1), reception.frame);
    if (!rows.isNull(2)) {
      textOf(rows.blob(2), reception.record);
    } else if (!rows.isNull(3)) {
      reception.record = telemetry::millisecondRecord(rows.integer(3));
    }
  }
  return receptions;
}

std::vector<CopiedForwarding> Archive::forwardingOf(std::int64_t captureId) {
  std::vector<CopiedForwarding> rows;
  // An archive of a layout before the outbox has none.
  if (database_->queryInteger("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'forwarding'") == 0) {
    return rows;
  }
  Statement select(*database_,
                   "SELECT r.frame_number, f.url, f.state, f.tries, f.next_try_ms, f.last_try_utc, f.http_status, "
                   "f.answer FROM forwarding AS f JOIN receptions AS r ON r.id = f.reception_id "
                   "WHERE r.capture_id = ?1 ORDER BY r.id, f.url");
  select.bind(1, captureId);
  while (select.step()) {
    CopiedForwarding& row = rows.emplace_back();
    row.number = select.integer(0);
    row.url.assign(select.text(1));
    row.state.assign(select.text(2));
    row.tries = select.integer(3);
    row.nextTryMs = select.integer(4);
    if (!select.isNull(5)) row.lastTryUtc.emplace(select.text(5));
    if (!select.isNull(6)) row.httpStatus = select.integer(6);
    if (!select.isNull(7)) row.answer.emplace(select.text(7));
  }
  return rows;
}

bool Archive::copyCapture(const CaptureRecord& capture, const std::vector<CopiedReception>& receptions,
                          const std::vector<CopiedForwarding>& forwarding) {
  beginWriting();
  try {
    Statement known(*database_, "SELECT 1 FROM captures WHERE sha256 = ?1");
    known.bindText(1, capture.sha256);
    if (known.step()) {
      known.reset();
      database_->execute("ROLLBACK");
      return false;
    }
    known.reset();
    const std::int64_t captureId = database_->queryInteger("SELECT coalesce(max(id), 0) + 1 FROM captures");
    std::int64_t beaconId = database_->queryInteger("SELECT coalesce(max(id), 0) + 1 FROM beacons");
    std::int64_t receptionId = database_->queryInteger("SELECT coalesce(max(id), 0) + 1 FROM receptions");
    Statement insert(*database_,
                     "INSERT INTO captures (id, sha256, path, size, imported_utc, frames_kept, read_failure) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind(1, captureId)
        .bindText(2, capture.sha256)
        .bindText(3, capture.path)
        .bind(4, capture.size)
        .bindText(5, capture.importedUtc)
        .bind(6, capture.framesKept)
        .bindOptionalText(7, capture.readFailure)
        .run();
    ReceptionStore store(*database_);
    ReceptionRow row;
    for (const CopiedReception& reception : receptions) {
      row.set(reception.number, reception.frame, reception.record);
      store.store(row, captureId, beaconId++, receptionId++);
    }
    Statement forward(*database_,
                      "INSERT OR IGNORE INTO forwarding (reception_id, url, state, tries, next_try_ms, last_try_utc, "
                      "http_status, answer) SELECT id, ?3, ?4, ?5, ?6, ?7, ?8, ?9 FROM receptions "
                      "WHERE capture_id = ?1 AND frame_number = ?2");
    for (const CopiedForwarding& item : forwarding) {
      forward.bind(1, captureId)
          .bind(2, item.number)
          .bindText(3, item.url)
          .bindText(4, item.state)
          .bind(5, item.tries)
          .bind(6, item.nextTryMs)
          .bindOptionalText(7, item.lastTryUtc)
          .bindOptional(8, item.httpStatus)
          .bindOptionalText(9, item.answer)
          .run();
    }
    database_->execute("COMMIT");
  } catch (...) {
    sqlite3_exec(database_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  return true;
}

}  // namespace krvl2::archive
