// SPDX-License-Identifier: GPL-3.0-or-later
// The archive's tables, named after the columns of the beacon row that the
// CSV prints too.
//
// captures: one row per capture content imported (its SHA-256, the path it
// was first imported from, its size, when, how many satellite frames it gave
// and why it could not be read whole, if it could not).
// beacons: one row per distinct satellite frame (its bytes, KISS escapes
// removed, unique), with the values the CSV prints, under the CSV's names;
// each reading of the power system and the transceiver also as the field the
// satellite sent, in "<name>_raw". It points to its first reception and
// counts its receptions.
// receptions: one row per time a beacon was received: its capture, its
// number there, its reception time. A capture's frame is received once: the
// pair (capture, number) is unique.
// telemetry: a view, one row per beacon, the CSV's columns from rx_time_utc
// on (the first reception's time) and how often the beacon was heard.
// forwarding: the station's outbox, one row per reception per server it is
// forwarded to: whether it waits, was accepted or was refused, how often it
// was tried, when it is tried next, and the server's last answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/beacon_readings.h"

namespace krvl2::archive {

// The archive's mark in the database header (PRAGMA application_id): "KRVL".
inline constexpr std::int64_t kApplicationId = 0x4B52564C;
// The layout of its tables (PRAGMA user_version). A later layout raises it,
// and a later program brings older archives up to it: version 1 lacked the
// uniqueness of a capture's frame numbers, version 2 the outbox.
inline constexpr std::int64_t kSchemaVersion = 3;

// A value column of the beacons table, in the order of the CSV's columns.
struct ValueColumn {
  telemetry::Field field;
  bool raw;  // the field as sent, not its value
  std::string name;
};
const std::vector<ValueColumn>& valueColumns();

// The statements that make a new archive's tables and view.
std::string schemaSql();

// The statements that bring an archive of `version` up to kSchemaVersion,
// user_version included; empty for one that is up to date.
std::string upgradeSql(std::int64_t version);

}  // namespace krvl2::archive
