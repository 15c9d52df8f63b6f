// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/live_import.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "archive/archive.h"
#include "archive/content_hash.h"
#include "archive/live_writer.h"
#include "archive/outbox.h"
#include "archive/postgres.h"
#include "archive/reception_rows.h"
#include "beacon/calendar.h"
#include "capture/capture_input.h"
#include "capture/failure.h"
#include "capture/frame_text.h"
#include "capture/kiss_bytes.h"
#include "sources/satellite_frame_reader.h"

namespace krvl2::archive {

namespace liveimport {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A wait for another writer worth telling about.
constexpr milliseconds kWaitWorthTelling{1000};
constexpr milliseconds kBusyPoll{20};

std::string nowUtcText() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return isoUtcText(std::chrono::duration_cast<std::chrono::seconds>(now).count() * 1000, false);
}

std::string counted(std::int64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A KISS frame of `command` around `bytes`, escaped, as a capture holds it.
void appendKissFrame(std::string& out, std::uint8_t command, std::string_view bytes) {
  out += static_cast<char>(kKissFend);
  out += static_cast<char>(command);
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == kKissFend) {
      out += static_cast<char>(kKissFesc);
      out += static_cast<char>(kKissTfend);
    } else if (byte == kKissFesc) {
      out += static_cast<char>(kKissFesc);
      out += static_cast<char>(kKissTfesc);
    } else {
      out += c;
    }
  }
  out += static_cast<char>(kKissFend);
}

}  // namespace

// ---- the writer, as both engines have it --------------------------------------

Capture::Capture() : began(nowUtcText()) {}

Capture::~Capture() {
  if (descriptor >= 0) ::close(descriptor);
}

bool hashFileBytes(int fd, std::uint64_t from, std::uint64_t to, ContentHash& hash) {
  std::vector<std::uint8_t> block(std::size_t{1} << 16);
  while (from < to) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), to - from));
    const auto got = ::pread(fd, block.data(), want, static_cast<off_t>(from));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    hash.add({block.data(), static_cast<std::size_t>(got)});
    from += static_cast<std::uint64_t>(got);
  }
  return true;
}

Writer::Writer(std::string shownLocation, Notice notice, std::vector<std::string> forwardUrls)
    : archivePath_(std::move(shownLocation)), notice_(std::move(notice)), forwardUrls_(std::move(forwardUrls)) {}

Writer::~Writer() = default;

void Writer::take(Event& event) {
  switch (event.kind) {
    case Event::Kind::BeginFile:
    case Event::Kind::BeginBeacons: {
      began_ = true;
      auto& capture = *captures_.emplace_back(std::make_unique<Capture>());
      capture.file = event.kind == Event::Kind::BeginFile;
      capture.name = event.name;
      capture.descriptor = event.descriptor;
      capture.startSize = event.size;
      capture.started = !capture.file;
      event.descriptor = -1;
      break;
    }
    case Event::Kind::Beacon: {
      if (captures_.empty() || captures_.back()->ended) break;
      Capture& capture = *captures_.back();
      ReceptionRow& row = capture.waiting.emplace_back();
      row.exactTexts = exactTexts_;
      row.set(event.number, event.frame, event.record);
      if (!capture.file) {
        // The beacons alone, as a capture holds them.
        std::string content;
        std::string bytes;
        setFrameTextBytes(bytes, event.record);
        if (!bytes.empty()) appendKissFrame(content, kTimestampCommand, bytes);
        setFrameTextBytes(bytes, event.frame);
        appendKissFrame(content, 0x00, bytes);
        capture.hash->add({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
        capture.hashed += content.size();
      }
      ++waiting_;
      break;
    }
    case Event::Kind::Reach:
      if (!captures_.empty()) captures_.back()->reached = std::max(captures_.back()->reached, event.size);
      break;
    case Event::Kind::End:
      if (!captures_.empty()) captures_.back()->ended = true;
      break;
  }
}

bool Writer::hasWork() const {
  return std::any_of(captures_.begin(), captures_.end(), [](const auto& capture) { return hasWork(*capture); });
}

bool Writer::hasWork(const Capture& capture) {
  return !capture.started || !capture.waiting.empty() || capture.reached > capture.hashed || capture.rowStale;
}

bool Writer::store() {
  while (hasWork()) {
    try {
      for (auto& capture : captures_) {
        if (!capture->started) startFile(*capture);
        extendContent(*capture);
      }
      // What waits for more of its file is stored with it.
      if (!storeOnce()) break;
    } catch (const Failure& failure) {
      abandon();
      sayFailure(failure.message());
      return false;
    }
    if (!failureSaid_.empty()) {
      notice_(archivePath_, "written to again");
      failureSaid_.clear();
    }
  }
  // A capture that ended is let go once everything of it is stored.
  std::erase_if(captures_, [](const auto& capture) { return capture->ended && !hasWork(*capture); });
  return true;
}

LiveImport::Outcome Writer::outcome() const {
  LiveImport::Outcome outcome;
  outcome.began = began_;
  outcome.stored = stored_;
  outcome.forwarding = forwarding_;
  outcome.notStored = waiting_;
  if (waiting_ > 0) outcome.failure = lastFailure_;
  // A wait worth telling, told once already, is told in the summary too.
  if (saidBusy_) outcome.waitedSeconds = std::chrono::ceil<std::chrono::seconds>(waited_).count();
  return outcome;
}

// The capture file as it stood when it began: what it held that the
// archive lacks is imported as an import of the file would import it, and
// the archive's row of it is found. Throws the failure of either; the
// capture's beacons then wait, and it is begun again later.
void Writer::startFile(Capture& capture) {
  // Should another import come in meanwhile, it is looked at again.
  while (!startFileOnce(capture, capture.startSize)) {
  }
  capture.hashed = capture.startSize;
  capture.reached = std::max(capture.reached, capture.startSize);
  capture.started = true;
}

// False when another import changed the archive meanwhile: to be done again.
bool Writer::startFileOnce(Capture& capture, std::uint64_t size) {
  capture.capturesSeen = lastCaptureId();
  const std::vector<KnownCapture> known = knownCaptures();
  capture.hash = std::make_unique<ContentHash>();
  ContentHash& hash = *capture.hash;
  hash.expect(known);
  if (!hashFileBytes(capture.descriptor, 0, size, hash)) {
    throw Failure(capture.name + ": cannot be read as far as it reached when the session began");
  }
  const KnownCapture* longest = hash.longestBeginning();
  if (longest && longest->content.size == size) {
    // In the archive whole: this is that capture.
    adopt(capture, *longest);
    return true;
  }
  if (!longest && size > 0 && lostItsEnd(capture, size)) return true;
  if (size == 0) return true;
  sources::SatelliteFrameReader reader(CaptureInput::firstBytesOf(capture.descriptor, size));
  ImportStart start = engine().beginImport(capture.name, reader.input());
  if (start.unreadable) throw *start.unreadable;
  if (!start.import) return false;
  while (reader.next()) start.import->add(reader.number(), reader.frame(), reader.record());
  std::optional<std::string> failure;
  if (reader.failure()) failure = reader.failure()->message();
  if (!start.import->finish(failure)) return false;
  forwarding_ += start.import->forwarding();
  // The frames it kept that were not in before (of those of the capture it
  // grew, as far as it was known when the file was hashed).
  stored_ += std::max<std::int64_t>(0, start.import->framesKept() - (longest ? longest->framesKept : 0));
  KnownCapture imported;
  imported.id = start.import->captureId();
  imported.framesKept = start.import->framesKept();
  adopt(capture, imported);
  return true;
}

void Writer::adopt(Capture& capture, const KnownCapture& row) {
  capture.id = row.id;
  capture.kept = std::max(capture.kept, row.framesKept);
  capture.unsettledFrom = unsettledFrom(row.id, capture.kept);
}

// A file that holds less than a capture of the archive under its name,
// every frame it holds being a reception of that one (the file lost its
// end, as a power cut may make it lose it): those receptions stay where
// they are, and what the file gets from now on goes in as a capture of
// its own.
bool Writer::lostItsEnd(Capture& capture, std::uint64_t size) {
  for (const KnownCapture& candidate : longerCapturesNamed(capture.name, size)) {
    sources::SatelliteFrameReader reader(CaptureInput::firstBytesOf(capture.descriptor, size));
    ReceptionRow row;
    bool all = true;
    while (all && reader.next()) {
      row.exactTexts = exactTexts_;
      row.set(reader.number(), reader.frame(), reader.record());
      all = keeps(candidate.id, row);
    }
    if (!all || reader.number() == 0 || reader.failure()) continue;
    capture.kept = reader.number();
    notice_(capture.name,
            "holds " + counted(candidate.framesKept - reader.number(), "beacon", "beacons") +
                " less than the archive's capture of it (its end was lost); the archive keeps them, and what "
                "is received from now on goes in as a capture of its own");
    return true;
  }
  return false;
}

// Hashes what the capture file holds up to where it reaches, and makes it
// durable: the file never holds less than the archive says.
void Writer::extendContent(Capture& capture) {
  if (!capture.file || !capture.started || capture.reached <= capture.hashed) return;
  if (!hashFileBytes(capture.descriptor, capture.hashed, capture.reached, *capture.hash)) {
    // Cut short behind the session's back: its row stays as it was.
    capture.reached = capture.hashed;
    return;
  }
  capture.hashed = capture.reached;
  capture.unsynced = true;
  capture.rowStale = true;
}

void Writer::syncFiles() {
  for (auto& capture : captures_) {
    if (capture->unsynced && ::fdatasync(capture->descriptor) != 0 && errno != EINVAL) throw ioFailure(errno);
    capture->unsynced = false;
  }
}

void Writer::sayFailure(const std::string& failure) {
  lastFailure_ = failure;
  if (lastFailure_ == failureSaid_) return;
  notice_(archivePath_, lastFailure_ + "; the beacons wait in memory and are tried again");
  failureSaid_ = lastFailure_;
}

void Writer::sayWaiting() {
  if (saidBusy_) return;
  notice_(archivePath_, "another program is writing to it; the beacons wait for it in memory");
  saidBusy_ = true;
}

// ---- the writer of an archive file ---------------------------------------------

namespace {

// Everything on the import's thread: the archive's connection and the
// captures.
class FileWriter : public Writer {
 public:
  FileWriter(const std::string& archivePath, Notice notice, std::vector<std::string> forwardUrls)
      : Writer(archivePath, std::move(notice), std::move(forwardUrls)),
        archive_(archivePath, Access::Write),
        store_(archive_.database()) {
    // What a file held before the session began is received live too.
    archive_.forwardTo(forwardUrls_);
    Database& database = archive_.database();
    // A live session's commit is on disk when it returns: after a power cut
    // the archive holds no less than its captures' rows said.
    database.execute("PRAGMA synchronous = FULL");
    sqlite3_busy_handler(database.handle(), &FileWriter::busy, this);
  }

 private:
  ArchiveEngine& engine() override { return archive_; }
  std::vector<KnownCapture> knownCaptures() override { return archive_.knownCaptures(); }
  std::int64_t lastCaptureId() override {
    return archive_.database().queryInteger("SELECT coalesce(max(id), 0) FROM captures");
  }

  std::vector<KnownCapture> longerCapturesNamed(const std::string& path, std::uint64_t size) override {
    Statement longer(archive_.database(),
                     "SELECT id, frames_kept FROM captures WHERE path = ?1 AND size > ?2 ORDER BY id DESC");
    longer.bindText(1, path).bind(2, static_cast<std::int64_t>(size));
    std::vector<KnownCapture> candidates;
    while (longer.step()) {
      KnownCapture& candidate = candidates.emplace_back();
      candidate.id = longer.integer(0);
      candidate.framesKept = longer.integer(1);
    }
    return candidates;
  }

  bool keeps(std::int64_t captureId, const ReceptionRow& row) override {
    const auto stored = store_.find(captureId, row.number, row);
    return stored && stored->same;
  }

  std::int64_t unsettledFrom(std::int64_t captureId, std::int64_t kept) override {
    return store_.unsettledFrom(captureId, kept);
  }

  void abandon() noexcept override {
    sqlite3_exec(archive_.database().handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  }

  bool storeOnce() override {
    syncFiles();
    archive_.beginWriting();
    Database& database = archive_.database();
    std::int64_t nextBeacon = database.queryInteger("SELECT coalesce(max(id), 0) + 1 FROM beacons");
    std::int64_t nextReception = database.queryInteger("SELECT coalesce(max(id), 0) + 1 FROM receptions");
    const std::int64_t firstReception = nextReception;
    std::int64_t nextCapture = database.queryInteger("SELECT coalesce(max(id), 0) + 1 FROM captures");
    std::size_t budget = kBeaconsPerTransaction;
    struct Done {
      Capture* capture;
      std::size_t beacons;
      std::int64_t kept;
      std::optional<std::int64_t> id;
    };
    std::vector<Done> done;
    std::int64_t added = 0;
    for (auto& owned : captures_) {
      Capture& capture = *owned;
      catchUpWithOthers(capture);
      Done& step = done.emplace_back(Done{&capture, 0, capture.kept, capture.id});
      for (; step.beacons < capture.waiting.size() && budget > 0; ++step.beacons, --budget) {
        const ReceptionRow& row = capture.waiting[step.beacons];
        if (row.number <= step.kept) {
          // In the archive already; it replaces the one there only where
          // the two may differ and do.
          if (row.number < capture.unsettledFrom || !step.id) continue;
          const auto stored = store_.find(*step.id, row.number, row);
          if (!stored || stored->same) continue;
          store_.forget(stored->id, stored->beaconId);
        }
        if (!step.id) step.id = nextCapture++;
        store_.store(row, *step.id, nextBeacon++, nextReception++);
        step.kept = std::max(step.kept, row.number);
        ++added;
      }
      if (step.id && (step.beacons > 0 || capture.rowStale)) writeRow(capture, *step.id, step.kept, !capture.id);
    }
    const ForwardingQueued queued = queueForForwarding(database, firstReception, forwardUrls_);
    database.execute("COMMIT");
    stored_ += added;
    forwarding_ += queued;
    for (const Done& step : done) {
      Capture& capture = *step.capture;
      capture.waiting.erase(capture.waiting.begin(), capture.waiting.begin() + static_cast<long>(step.beacons));
      waiting_ -= static_cast<std::int64_t>(step.beacons);
      capture.kept = step.kept;
      capture.id = step.id;
      capture.rowStale = false;
    }
    return true;
  }

  void catchUpWithOthers(Capture& capture) {
    if (!capture.file) return;
    Database& database = archive_.database();
    if (capture.id) {
      Statement row(database, "SELECT frames_kept FROM captures WHERE id = ?1");
      row.bind(1, *capture.id);
      if (row.step() && row.integer(0) > capture.kept) {
        capture.kept = row.integer(0);
        capture.unsettledFrom = store_.unsettledFrom(*capture.id, capture.kept);
      }
      return;
    }
    Statement newer(database, "SELECT id, sha256, size, frames_kept FROM captures WHERE id > ?1 AND size > 0");
    newer.bind(1, capture.capturesSeen);
    std::vector<KnownCapture> rows;
    while (newer.step()) {
      KnownCapture& row = rows.emplace_back();
      row.id = newer.integer(0);
      row.content.sha256.assign(newer.text(1));
      row.content.size = static_cast<std::uint64_t>(newer.integer(2));
      row.framesKept = newer.integer(3);
      capture.capturesSeen = std::max(capture.capturesSeen, row.id);
    }
    for (const KnownCapture& row : rows) {
      ContentHash prefix;
      if (hashFileBytes(capture.descriptor, 0, row.content.size, prefix) &&
          prefix.finish().sha256 == row.content.sha256) {
        adopt(capture, row);
        return;
      }
    }
  }

  void writeRow(const Capture& capture, std::int64_t id, std::int64_t kept, bool isNew) {
    const CaptureContent content = capture.hash->current();
    if (isNew) {
      Statement insert(archive_.database(),
                       "INSERT INTO captures (id, sha256, path, size, imported_utc, frames_kept, read_failure) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL)");
      insert.bind(1, id)
          .bindText(2, content.sha256)
          .bindText(3, capture.name)
          .bind(4, static_cast<std::int64_t>(content.size))
          .bindText(5, capture.began)
          .bind(6, kept)
          .run();
      return;
    }
    // An import of the file may have seen more of it than this session has
    // hashed yet: the row never goes back.
    Statement update(archive_.database(),
                     "UPDATE captures SET sha256 = CASE WHEN size <= ?3 THEN ?2 ELSE sha256 END, "
                     "size = max(size, ?3), frames_kept = max(frames_kept, ?4), "
                     "read_failure = CASE WHEN size <= ?3 THEN NULL ELSE read_failure END WHERE id = ?1");
    update.bind(1, id).bindText(2, content.sha256).bind(3, static_cast<std::int64_t>(content.size)).bind(4, kept).run();
  }

  static int busy(void* self, int attempt) {
    auto& writer = *static_cast<FileWriter*>(self);
    const auto now = Clock::now();
    if (attempt == 0) writer.busySince_ = now;
    if (now - writer.busySince_ >= kWaitWorthTelling) writer.sayWaiting();
    std::this_thread::sleep_for(kBusyPoll);
    writer.waited_ += std::chrono::duration_cast<milliseconds>(Clock::now() - now);
    // As long as it takes: the other program's transaction ends, or it is
    // stopped and its lock goes with it.
    return 1;
  }

  Archive archive_;
  ReceptionStore store_;
  Clock::time_point busySince_;
};

}  // namespace

std::unique_ptr<Writer> makeFileWriter(const std::string& archivePath, Notice notice,
                                       std::vector<std::string> forwardUrls) {
  return std::make_unique<FileWriter>(archivePath, std::move(notice), std::move(forwardUrls));
}

}  // namespace liveimport

// ---- LiveImport ------------------------------------------------------------

namespace {

constexpr std::chrono::milliseconds kRetryAfter{2000};
// How often the last beacons are tried at the end before they are given up.
constexpr int kTriesAtTheEnd = 3;

std::unique_ptr<liveimport::Writer> makeWriter(const std::string& archivePath, LiveImport::Notice notice,
                                               std::vector<std::string> forwardUrls, std::string station) {
  if (isPostgresLocation(archivePath)) {
    return liveimport::makePgWriter(archivePath, std::move(notice), std::move(forwardUrls), std::move(station));
  }
  return liveimport::makeFileWriter(archivePath, std::move(notice), std::move(forwardUrls));
}

}  // namespace

LiveImport::LiveImport(const std::string& archivePath, Notice notice, std::vector<std::string> forwardUrls,
                       std::string station)
    : writer_(makeWriter(archivePath, std::move(notice), std::move(forwardUrls), std::move(station))),
      thread_([this] { run(); }) {}

LiveImport::~LiveImport() { finish(); }

void LiveImport::push(Event event) {
  {
    const std::lock_guard lock(mutex_);
    if (finished_) {
      if (event.descriptor >= 0) ::close(event.descriptor);
      return;
    }
    events_.push_back(std::move(event));
  }
  arrived_.notify_one();
}

void LiveImport::beginFile(const std::string& path, int descriptor) {
  Event event;
  event.kind = Event::Kind::BeginFile;
  event.name = path;
  // A descriptor of its own, and a file description of its own: the
  // recorder's lock on the file is not shared, and goes when it closes.
  event.descriptor = ::open(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), O_RDONLY | O_CLOEXEC);
  if (event.descriptor < 0) event.descriptor = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  struct stat info {};
  if (event.descriptor >= 0 && ::fstat(event.descriptor, &info) == 0) event.size = static_cast<std::uint64_t>(info.st_size);
  if (event.descriptor < 0) {
    // Without the file, its beacons alone.
    event.kind = Event::Kind::BeginBeacons;
  }
  push(std::move(event));
}

void LiveImport::beginBeacons(const std::string& name) {
  Event event;
  event.kind = Event::Kind::BeginBeacons;
  event.name = name;
  push(std::move(event));
}

void LiveImport::beacon(std::int64_t number, std::string_view frame, std::string_view record) {
  Event event;
  event.kind = Event::Kind::Beacon;
  event.number = number;
  event.frame = frame;
  event.record = record;
  push(std::move(event));
}

void LiveImport::fileReaches(std::uint64_t bytes) {
  Event event;
  event.kind = Event::Kind::Reach;
  event.size = bytes;
  push(std::move(event));
}

void LiveImport::end() {
  Event event;
  event.kind = Event::Kind::End;
  push(std::move(event));
}

LiveImport::Outcome LiveImport::finish() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  arrived_.notify_one();
  if (thread_.joinable()) thread_.join();
  return outcome_;
}

void LiveImport::run() {
  int triesLeft = kTriesAtTheEnd;
  bool failed = false;
  for (;;) {
    std::deque<Event> taken;
    bool closing = false;
    {
      std::unique_lock lock(mutex_);
      if (failed) {
        // What failed is tried again after a while, or with what comes next.
        arrived_.wait_for(lock, kRetryAfter, [&] { return !events_.empty(); });
      } else {
        arrived_.wait(lock, [&] { return !events_.empty() || closing_; });
      }
      taken.swap(events_);
      closing = closing_;
    }
    for (Event& event : taken) writer_->take(event);
    failed = !writer_->store();
    if (closing && (!failed || --triesLeft <= 0)) break;
  }
  const std::lock_guard lock(mutex_);
  finished_ = true;
  outcome_ = writer_->outcome();
  // Descriptors of captures begun after the end are closed by push().
  for (Event& event : events_) {
    if (event.descriptor >= 0) ::close(event.descriptor);
  }
  events_.clear();
}

}  // namespace krvl2::archive
