// SPDX-License-Identifier: GPL-3.0-or-later
// One capture's import into the archive: a single transaction, committed by
// finish() and rolled back when the import goes away without it. The
// capture's own row is written last, once its content is known, so that a
// capture read from a pipe is recognised as well as a file.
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
#include "archive/sqlite.h"
#include "capture/failure.h"

namespace krvl2::archive {

class CaptureImport {
 public:
  // Within a transaction that holds the write lock, for the capture read
  // from `capturePath`.
  CaptureImport(Database& database, std::string capturePath);
  ~CaptureImport();
  CaptureImport(const CaptureImport&) = delete;
  CaptureImport& operator=(const CaptureImport&) = delete;

  // The satellite frame `number` (from 1) of the capture, KISS escapes
  // removed, with its time-stamp record (empty when it has none). Throws the
  // failure of storing an earlier batch.
  void add(std::int64_t number, std::string_view frame, std::string_view record);

  // Stores what is left and commits the capture of this content with the
  // frames given; `readFailure` tells why the capture could not be read to
  // its end, when it could not. False, and nothing changed, when a capture
  // of this content is in the archive already.
  bool finish(const CaptureContent& content, const std::optional<std::string>& readFailure);

 private:
  struct Beacon;
  using Batch = std::vector<Beacon>;

  // The storing thread: batches from the queue, until it is closed.
  void storeQueuedBatches();
  void store(Batch& batch);
  void storeRows(Beacon* beacons, int rows);
  // One beacon whose row may already be in the archive.
  void storeSingly(Beacon& beacon, bool rowInserted);
  void insertReception(const Beacon& beacon, std::int64_t beaconId);
  // Waits until the storing thread has stored everything and ended.
  void closeQueue();

  Database& database_;
  std::string capturePath_;
  std::int64_t captureId_;
  // Ids are given out before the rows are stored: the import holds the
  // write lock, and a new beacon points to its first reception.
  std::int64_t nextBeaconId_;
  std::int64_t nextReceptionId_;
  std::int64_t frames_ = 0;
  bool committed_ = false;

  Batch filling_;
  std::size_t filled_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> queued_;
  std::vector<Batch> emptied_;
  bool closed_ = false;
  std::optional<Failure> failure_;

  Statement insertBeacons_;
  Statement insertBeacon_;
  Statement insertReceptions_;
  Statement insertReception_;
  Statement findBeacon_;
  Statement heardAgain_;
  Statement findCapture_;
  Statement insertCapture_;
  std::thread storer_;
};

}  // namespace krvl2::archive
