// SPDX-License-Identifier: GPL-3.0-or-later
// The inside of a live import: the events handed over by the session, the
// captures they make, and the writer that keeps them in the archive on the
// import's own thread. What a capture is and when it is stored is the same
// for both engines; how its beacons and its row are written is each
// engine's own (FileWriter, PgWriter).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/content_hash.h"
#include "archive/engine.h"
#include "archive/forwarding.h"
#include "archive/live_import.h"
#include "archive/reception_rows.h"

namespace krvl2::archive::liveimport {

using Notice = LiveImport::Notice;

// Beacons stored in one transaction at most, so that none is held long.
inline constexpr std::size_t kBeaconsPerTransaction = 2000;

struct Event {
  enum class Kind : std::uint8_t { BeginFile, BeginBeacons, Beacon, Reach, End };
  Kind kind = Kind::Beacon;
  std::string name;        // the capture's path or name
  int descriptor = -1;     // BeginFile: the file, opened for the import
  std::uint64_t size = 0;  // BeginFile: what it held; Reach: bytes
  std::int64_t number = 0;
  std::string frame;
  std::string record;
};

// One capture of the session, and its beacons waiting to be stored.
struct Capture {
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  bool file = false;
  std::string name;
  int descriptor = -1;
  // A file's bytes when it began, and whether what they hold is in the
  // archive and the capture's row found: until then its beacons wait.
  std::uint64_t startSize = 0;
  bool started = false;
  // Its content: of a file, its first `hashed` bytes; else the beacons'.
  std::unique_ptr<ContentHash> hash = std::make_unique<ContentHash>();
  std::uint64_t hashed = 0;
  std::uint64_t reached = 0;  // a file's bytes that may be hashed
  bool unsynced = false;      // a file's bytes hashed since it was last made durable
  // Its row, once there is one, and the frames up to `kept` in the archive.
  std::optional<std::int64_t> id;
  std::int64_t kept = 0;
  std::int64_t unsettledFrom = 1;
  std::int64_t capturesSeen = 0;  // rows that cannot be this capture's
  bool rowStale = false;          // its row says less than it should
  bool ended = false;
  std::string began;
  std::deque<ReceptionRow> waiting;
};

// Hashes bytes [from, to) of the file `fd` into `hash`; false when the file
// no longer holds them.
bool hashFileBytes(int fd, std::uint64_t from, std::uint64_t to, ContentHash& hash);

class Writer {
 public:
  // `shownLocation`: the archive as it is named in notices.
  Writer(std::string shownLocation, Notice notice, std::vector<std::string> forwardUrls);
  virtual ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void take(Event& event);
  bool hasWork() const;
  // Stores what waits, in transactions of their own; false when the archive
  // failed (said once for each reason), and everything still waits.
  bool store();
  LiveImport::Outcome outcome() const;

 protected:
  static bool hasWork(const Capture& capture);

  // The engine's part.
  virtual ArchiveEngine& engine() = 0;
  virtual std::vector<KnownCapture> knownCaptures() = 0;
  // The highest id of a capture so far.
  virtual std::int64_t lastCaptureId() = 0;
  // The captures named `path` that hold more than `size` bytes, the newest first.
  virtual std::vector<KnownCapture> longerCapturesNamed(const std::string& path, std::uint64_t size) = 0;
  // Whether the capture `captureId` keeps the frame of `row`, as `row` has it.
  virtual bool keeps(std::int64_t captureId, const ReceptionRow& row) = 0;
  // The first frame of those kept that a read of the capture grown may give
  // otherwise.
  virtual std::int64_t unsettledFrom(std::int64_t captureId, std::int64_t kept) = 0;
  // Stores some of what waits (every capture started), in one transaction
  // or more; false when nothing could be stored before more arrives. Throws
  // the archive's failure, what is not committed waiting.
  virtual bool storeOnce() = 0;
  // Gives up what a failed storeOnce() left open.
  virtual void abandon() noexcept = 0;

  void adopt(Capture& capture, const KnownCapture& row);
  // Makes durable what the capture files hold up to where they are hashed.
  void syncFiles();
  // Said once, the first time the archive keeps the beacons waiting for
  // another program writing to it.
  void sayWaiting();
  // Says that the archive failed, once for each reason in a row; the
  // beacons wait.
  void sayFailure(const std::string& failure);

  std::string archivePath_;
  Notice notice_;
  std::vector<std::string> forwardUrls_;
  std::string station_;  // that forwards them
  ForwardingQueued forwarding_;
  std::deque<std::unique_ptr<Capture>> captures_;
  std::int64_t waiting_ = 0;
  std::int64_t stored_ = 0;
  bool saidBusy_ = false;
  std::chrono::milliseconds waited_{0};
  // Whether the rows keep the readings' exact texts (as PostgreSQL takes them).
  bool exactTexts_ = false;

 private:
  void startFile(Capture& capture);
  bool startFileOnce(Capture& capture, std::uint64_t size);
  bool lostItsEnd(Capture& capture, std::uint64_t size);
  void extendContent(Capture& capture);

  bool began_ = false;
  std::string lastFailure_;
  std::string failureSaid_;
};

std::unique_ptr<Writer> makeFileWriter(const std::string& archivePath, Notice notice,
                                       std::vector<std::string> forwardUrls);
std::unique_ptr<Writer> makePgWriter(const std::string& location, Notice notice,
                                     std::vector<std::string> forwardUrls, std::string station);

}  // namespace krvl2::archive::liveimport
