// SPDX-License-Identifier: GPL-3.0-or-later
// One capture's import into the archive: a single transaction, committed by
// finish() and rolled back when the import goes away without it. The
// capture's own row is written last, once its content is known, so that a
// capture read from a pipe is recognised as well as a file.
//
// A capture whose content begins with the whole content of a capture in the
// archive is that capture grown: its frames up to the number that capture
// kept are in the archive already, and only those after them are added, to
// that capture, whose row is then brought up to date. Of a file this is known
// before it is read, and the frames already in are passed over; of a pipe it
// is known only at its end, and what was stored twice is then taken back.
//
// Beacons are stored in batches while the capture is still being read: the
// caller works out each beacon's values, and a second thread stores the
// batches, many rows to a statement, so that reading, printing and storing
// go on at once. The connection belongs to that thread until finish().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "archive/content_hash.h"
#include "archive/outbox.h"
#include "archive/engine.h"
#include "archive/reception_rows.h"
#include "archive/sqlite.h"
#include "capture/failure.h"

namespace krvl2::archive {

class CaptureImport : public ArchiveImport {
 public:
  // Within a transaction that holds the write lock, for the capture read
  // from `capturePath` whose content is known before it is read (a file):
  // `grows` is the capture of the archive that its content begins with, if
  // any.
  CaptureImport(Database& database, std::string capturePath, CaptureContent content,
                std::optional<KnownCapture> grows);
  // The same for a capture hashed as it is read (a pipe): `hash`, which
  // expects the archive's captures and is given every byte read.
  CaptureImport(Database& database, std::string capturePath, std::shared_ptr<ContentHash> hash);
  ~CaptureImport() override;
  CaptureImport(const CaptureImport&) = delete;
  CaptureImport& operator=(const CaptureImport&) = delete;

  // The satellite frame `number` (from 1) of the capture, KISS escapes
  // removed, with its time-stamp record (empty when it has none). Throws the
  // failure of storing an earlier batch.
  void add(std::int64_t number, std::string_view frame, std::string_view record) override;

  // Stores what is left and commits the capture with the frames given;
  // `readFailure` tells why the capture could not be read to its end, when
  // it could not. False, and nothing changed, when a capture of this content
  // is in the archive already.
  bool finish(const std::optional<std::string>& readFailure) override;

  // The receptions it adds go into the outbox of each of `urls`, in the
  // transaction that commits them.
  void forwardTo(std::vector<std::string> urls) { forwardUrls_ = std::move(urls); }
  // After finish(): what went into the outbox.
  ForwardingQueued forwarding() const override { return forwarding_; }

  // After finish(): the capture's row (the capture grown, or a new one), and
  // the frames numbered up to what it kept, now all in the archive.
  std::int64_t captureId() const override { return captureId_; }
  std::int64_t framesKept() const override { return framesKept_; }

 private:
  struct Beacon {
    ReceptionRow row;
    std::int64_t id = 0;
    std::int64_t receptionId = 0;
    // A frame of the capture grown that it kept already, which the read of
    // it grown may give otherwise: it replaces the one kept when it differs.
    bool unsettled = false;
  };
  using Batch = std::vector<Beacon>;

  CaptureImport(Database& database, std::string capturePath, std::optional<CaptureContent> content,
                std::shared_ptr<ContentHash> hash, std::optional<KnownCapture> grows);
  // The storing thread: batches from the queue, until it is closed.
  void storeQueuedBatches();
  void store(Batch& batch);
  void storeRows(Beacon* beacons, int rows);
  void storeUnsettled(const Beacon& beacon);
  // Of a pipe that turned out to grow `grown`: takes back what it kept
  // already, and gives the rest to it.
  void settleInto(const KnownCapture& grown);
  void writeCaptureRow(const CaptureContent& content, const std::optional<KnownCapture>& grown,
                       const std::optional<std::string>& readFailure);
  // Waits until the storing thread has stored everything and ended.
  void closeQueue();

  Database& database_;
  std::string capturePath_;
  std::optional<CaptureContent> content_;
  std::shared_ptr<ContentHash> hash_;
  std::optional<KnownCapture> grows_;
  std::int64_t unsettledFrom_ = 0;
  std::int64_t captureId_;
  // Ids are given out before the rows are stored: the import holds the
  // write lock, and a new beacon points to its first reception.
  std::int64_t nextBeaconId_;
  std::int64_t nextReceptionId_;
  std::int64_t firstReceptionId_;
  std::vector<std::string> forwardUrls_;
  ForwardingQueued forwarding_;
  std::int64_t frames_ = 0;
  std::int64_t framesKept_ = 0;
  bool committed_ = false;

  Batch filling_;
  std::size_t filled_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queued_;
  std::vector<Batch> emptied_;
  bool closed_ = false;
  std::optional<Failure> failure_;

  ReceptionStore store_;
  Statement insertBeacons_;
  Statement insertReceptions_;
  Statement findCapture_;
  Statement insertCapture_;
  Statement updateCapture_;
  std::thread storer_;
};

}  // namespace krvl2::archive
