// SPDX-License-Identifier: GPL-3.0-or-later
// A beacon and one reception of it as rows of the archive: the values worked
// out from a frame and its time-stamp record, and the statements that store a
// reception, find the one a capture holds under a frame number, and take one
// back.
//
// A beacon row is the frame's, whichever reception brought it first: it
// points to its earliest reception and counts them all. Ids are given out by
// the caller ahead of the rows, within a transaction that holds the write
// lock, so that a new beacon can point to the reception stored after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/sqlite.h"

namespace krvl2::archive {

// A value ready to be bound.
struct Value {
  enum class Kind : std::uint8_t { Null, Integer, Real, Text };
  Kind kind = Kind::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;

  void bindTo(Statement& statement, int parameter) const;
  bool operator==(const Value& other) const;
};

struct ReceptionRow {
  ReceptionRow();

  // Works out the row of frame `number` of its capture: its frame text
  // (escapes removed) and its time-stamp record (empty when it has none).
  void set(std::int64_t number, std::string_view frame, std::string_view record);

  // Whether each reading's value also keeps its exact decimal text, in
  // `Value::text`, as a database that keeps decimals exactly takes it.
  bool exactTexts = false;

  std::int64_t number = 0;
  std::string bytes;          // the frame's
  std::vector<Value> values;  // of valueColumns()
  Value millis;
  Value timeText;
  std::string record;  // a text time stamp as it stood, else empty
};

// An insert of `rows` beacons in one statement, each beacon already in the
// archive left alone; and of `rows` receptions.
std::string insertBeaconsSql(int rows);
std::string insertReceptionsSql(int rows);
inline constexpr int kBeaconParameters = 3;  // id, frame, first_reception; then the values
inline constexpr int kReceptionParameters = 7;
// Binds a row's beacon from parameter `first` + 1 on, and its reception.
void bindBeacon(Statement& insert, int first, const ReceptionRow& row, std::int64_t beaconId,
                std::int64_t receptionId);
void bindReception(Statement& insert, int first, const ReceptionRow& row, std::int64_t receptionId,
                   std::int64_t beaconId, std::int64_t captureId);

class ReceptionStore {
 public:
  explicit ReceptionStore(Database& database);

  // Stores the row as reception `receptionId` of capture `captureId`: its
  // beacon as `beaconId` when the frame is new (`beaconInserted`: that row
  // is in already, or was tried), else the beacon heard once more, this
  // reception its first when it is earlier.
  void store(const ReceptionRow& row, std::int64_t captureId, std::int64_t beaconId, std::int64_t receptionId,
             bool beaconInserted = false);

  // The reception of frame `number` of a capture, and whether it is the
  // row's: the same frame with the same reception time.
  struct Stored {
    std::int64_t id = 0;
    std::int64_t beaconId = 0;
    bool same = false;
  };
  std::optional<Stored> find(std::int64_t captureId, std::int64_t number, const ReceptionRow& row);

  // Takes a reception back: its beacon is heard once less, and goes when it
  // was heard only then.
  void forget(std::int64_t receptionId, std::int64_t beaconId);

  // Of a capture whose frames 1..framesKept are in the archive: the first of
  // them that a read of the capture grown since may give otherwise. Those
  // at its end that went in without a time-stamp record may get theirs from
  // what was written after them, and the last line of a network export may
  // have been cut; every frame before is settled.
  std::int64_t unsettledFrom(std::int64_t captureId, std::int64_t framesKept);

 private:
  Database& database_;
  Statement insertBeacon_;
  Statement insertReception_;
  Statement findBeacon_;
  Statement heardAgain_;
  Statement findReception_;
  Statement deleteReception_;
  Statement heardLess_;
  Statement deleteBeacon_;
  Statement firstAgain_;
  Statement lastTimed_;
};

}  // namespace krvl2::archive
