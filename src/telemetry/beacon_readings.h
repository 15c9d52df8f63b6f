// SPDX-License-Identifier: GPL-3.0-or-later
// The beacon row that every output and the archive share: a beacon's fields
// as values, with their names, units and exact texts, for everything that
// gives numbers rather than the window's lines (the table, CSV, JSON, the
// report, the archive).
//
// A field has a value only when the frame holds all of its bytes: a reading
// made from half a field is a wrong number, so it is left out instead. A
// nominal-mode beacon has no known layout, and the window shows none of its
// fields; here too only its mode is read. Beacons of any other mode byte are
// read by the safe-mode layout, as the window reads them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "beacon/calendar.h"
#include "beacon/exact_decimal.h"

namespace krvl2::telemetry {

// In the order of the output's columns.
enum class Field {
  ObcTime,
  Mode,
  Sequence,
  BatteryVoltage,
  TotalCurrent,
  ForwardPower,
  TxCurrent,
  RxCurrent,
  ReflectedPower,
  BusVoltage,
  PaTemperature,
  Doppler,
  Rssi,
  AntennaA,
  AntennaB,
  ObcFlags,
};
inline constexpr std::size_t kFieldCount = 16;

struct FieldLayout {
  Field field;
  const char* name;  // the column's name in CSV, JSON, the archive and the report
  int firstByte;     // counted from 1 over the unescaped frame
  int size;          // bytes
  const char* unit;   // of the reading's value (UTF-8), or "" for none
  const char* title;  // what the field is, in words, for a heading
};

// Every field, in column order.
const std::array<FieldLayout, kFieldCount>& fieldLayouts();
const FieldLayout& layoutOf(Field field);

// The columns of a row beside the fields: before them the capture's path, the
// frame's number there and its reception time; after them the frame's hex.
inline constexpr const char* kCaptureColumn = "capture";
inline constexpr const char* kFrameColumn = "frame";
inline constexpr const char* kReceptionTimeColumn = "rx_time_utc";
inline constexpr const char* kHexColumn = "hex";

enum class BeaconMode { Unknown, Safe, Nominal, Other };

class BeaconReadings {
 public:
  // `frame` (a frame text) must outlive the readings.
  explicit BeaconReadings(std::string_view frame);

  BeaconMode mode() const { return mode_; }
  // The frame's length in bytes.
  std::int64_t frameBytes() const { return static_cast<std::int64_t>(frame_.size() / 3); }
  // Whether every field that the beacon's mode calls for has its value.
  bool complete() const { return complete_; }

  bool has(Field field) const { return (present_ >> static_cast<unsigned>(field) & 1) != 0; }
  // The field as it stands: the 16-bit reading, the 32-bit time stamp, the
  // mode byte. Only when has(field).
  std::int64_t raw(Field field) const { return raw_[static_cast<std::size_t>(field)]; }

  // The exact value of a reading in its unit, without any rounding. Only for
  // the scaled readings, when has(field); for Rssi only when it is in the
  // receiver's range (rssiInRange()).
  ExactDecimal exact(Field field) const;
  bool rssiInRange() const;

  // The pair of the mode byte ("FF"), or the four hex digits of a status
  // word ("A55A"), as they stand in the frame. Only when has(field).
  std::string hexDigits(Field field) const;
  // The four hex digits of a status word written at `out`; only when
  // has(field). Gives their end.
  char* writeWord(char* out, Field field) const;

 private:
  std::string_view frame_;
  BeaconMode mode_ = BeaconMode::Unknown;
  bool complete_ = false;
  // The values, and which of them are there: bit k for field k.
  std::array<std::int64_t, kFieldCount> raw_{};
  std::uint32_t present_ = 0;
};

// The exact value of a scaled reading whose field holds `n` (Sequence and
// TotalCurrent as they stand); for Rssi only within the receiver's range.
// The same as the beacon's conversions give, without their arithmetic.
ExactDecimal readingOf(Field field, std::int64_t n);

// The mode's name in the outputs: "safe", "nominal", or the byte in hex.
std::string modeName(const BeaconReadings& readings);

// The field as the exact outputs give it: the on-board time in ISO 8601 UTC,
// the mode's name, counts in decimal, readings as their exact decimal value,
// status words as four hex digits. Nothing when the field has no value, or
// for a signal strength outside the receiver's range.
std::optional<std::string> exactFieldText(const BeaconReadings& readings, Field field);

// The same written at `out`: the on-board
// time in ISO 8601 UTC, the mode's name, counts in decimal, readings as their
// exact decimal value, status words as four hex digits. Gives the end of what
// it wrote; nothing is written when the field has no value, or for a signal
// strength outside the receiver's range. At most kExactFieldCharacters. The
// on-board time is written by `times`.
char* writeExactField(char* out, const BeaconReadings& readings, Field field, IsoUtcWriter& times);
inline constexpr std::size_t kExactFieldCharacters = 32;

// Whether the field is a number (JSON writes it without quotes).
bool isNumericField(Field field);

// Why a beacon's readings are incomplete: "only 40 of the beacon's 52 bytes".
std::string incompleteReason(const BeaconReadings& readings);

}  // namespace krvl2::telemetry
