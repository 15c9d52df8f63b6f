// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/beacon_readings.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "beacon/beacon_fields.h"
#include "beacon/calendar.h"
#include "capture/frame_text.h"

namespace krvl2::telemetry {

using namespace krvl2::beacon;

// Describes each beacon field's name, first byte, width, unit and title in one table ordered like
// Field, so layoutOf() can index it directly. BeaconReadings reads a frame text, three characters
// to a byte, decoding each whole hex pair once and building fields big-endian from them. A bit
// mask records which fields were read. readingOf() turns a raw value into an exact decimal through
// a linear, or for transmit power squared, rule derived once from the beacon's own conversion
// functions. writeExactField() and exactFieldText() format each field for the outputs, choosing by
// field among time, mode name, decimal count, exact reading and hex word.
const std::array<FieldLayout, kFieldCount>& fieldLayouts() {
  static const std::array<FieldLayout, kFieldCount> layouts = {{
      {Field::ObcTime, "obc_time_utc", kObcTimeByte, 4, "", "On-board time"},
      {Field::Mode, "mode", kModeByte, 1, "", "Mode"},
      {Field::Sequence, "sequence", kSequenceByte, 2, "", "Sequence number"},
      {Field::BatteryVoltage, "battery_v", kBatteryVoltageByte, 2, "V", "Battery voltage"},
      {Field::TotalCurrent, "total_current_ma", kTotalCurrentByte, 2, "mA", "Total current"},
      {Field::ForwardPower, "tx_forward_mw", kForwardPowerByte, 2, "mW", "Transmit forward power"},
      {Field::TxCurrent, "tx_current_ma", kTxCurrentByte, 2, "mA", "Transmit current"},
      {Field::RxCurrent, "rx_current_ma", kRxCurrentByte, 2, "mA", "Receive current"},
      {Field::ReflectedPower, "tx_reflected_mw", kReflectedPowerByte, 2, "mW", "Transmit reflected power"},
      {Field::BusVoltage, "bus_v", kBusVoltageByte, 2, "V", "Bus voltage"},
      {Field::PaTemperature, "pa_temp_c", kPaTemperatureByte, 2, "\u00B0C", "Amplifier temperature"},
      {Field::Doppler, "doppler", kDopplerByte, 2, "", "Doppler"},
      {Field::Rssi, "rssi_dbm", kRssiByte, 2, "dBm", "Signal strength (RSSI)"},
      {Field::AntennaA, "antenna_a", kAntennaAByte, 2, "", "Antenna A"},
      {Field::AntennaB, "antenna_b", kAntennaBByte, 2, "", "Antenna B"},
      {Field::ObcFlags, "obc_flags", kObcFlagsByte, 2, "", "OBC flags"},
  }};
  return layouts;
}

// The layouts stand in the order of the fields.
const FieldLayout& layoutOf(Field field) { return fieldLayouts()[static_cast<std::size_t>(field)]; }

BeaconReadings::BeaconReadings(std::string_view frame) : frame_(frame) {
  const std::string_view modePair = pairOf(frame, kModeByte);
  // A frame too short to hold the whole mode pair leaves the mode Unknown.
  if (modePair.size() == 2) {
    mode_ = modePair == kSafeModePair      ? BeaconMode::Safe
            : modePair == kNominalModePair ? BeaconMode::Nominal
                                           : BeaconMode::Other;
  }
  // The pairs of the beacon's fields, read once; a field is whole when the
  // text holds the pair of its last byte whole.
  std::array<std::uint32_t, kLastByte + 1> bytes;
  // Pair k starts at character 3k-3 and needs no separator after it, so (size+1)/3 counts whole
  // pairs: 29 characters give 10, 28 give 9. The cap keeps k within the bytes array.
  const auto wholePairs = static_cast<int>(std::min<std::size_t>((frame.size() + 1) / 3, kLastByte));
  int invalid = 0;
  for (int k = kModeByte; k <= wholePairs; ++k) {
    const int high = hexDigitValue(frame[static_cast<std::size_t>(3 * k - 3)]);
    const int low = hexDigitValue(frame[static_cast<std::size_t>(3 * k - 2)]);
    // ORing every digit value makes invalid negative if any digit value was negative; otherwise it
    // stays at 0 or above.
    invalid |= high | low;
    bytes[static_cast<std::size_t>(k)] = static_cast<std::uint32_t>(high << 4 | low);
  }
  const bool digitsOnly = invalid >= 0;
  complete_ = true;
  for (const FieldLayout& layout : fieldLayouts()) {
    // For a nominal beacon only Mode is read, and complete_ then depends on the mode pair alone.
    if (mode_ == BeaconMode::Nominal && layout.field != Field::Mode) continue;
    const int lastByte = layout.firstByte + layout.size - 1;
    // A field cut short has no value and marks the readings incomplete, but later fields are still
    // tried.
    if (lastByte > wholePairs) {
      complete_ = false;
      continue;
    }
    std::int64_t value = 0;
    if (digitsOnly) {
      // Big-endian, as the satellite sends it: one, two or four bytes.
      const auto* const b = &bytes[static_cast<std::size_t>(layout.firstByte)];
      // Example: pairs 01 and 2C give 1<<8 | 44 = 300.
      value = layout.size == 1   ? b[0]
              : layout.size == 2 ? b[0] << 8 | b[1]
                                 : std::int64_t{b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]};
    } else {
      // A text that is not all digits converts, or fails, as the decoder's.
      value = HexFieldToInt64(frame, layout.firstByte, lastByte);
    }
    raw_[static_cast<std::size_t>(layout.field)] = value;
    // The field's enum value is its bit, so has() tests the same position.
    present_ |= std::uint32_t{1} << static_cast<unsigned>(layout.field);
  }
}

namespace {

// A reading as a count of units of 10^-scale: a x n + b, or a x n^2 for the
// transmit powers. Worked out once from the beacon's own conversions, from
// their values at 0 and 1, so that the scale factors stay written in one
// place; a multiplication and an addition then give any reading.
struct ReadingRule {
  std::int64_t a = 0;
  std::int64_t b = 0;
  int scale = 0;
  bool squared = false;
};

// Takes b from reading(0) and a from reading(1) − reading(0), both brought to one scale by adding
// a zero at that scale. If reading(0) is 0.5 and the step is 0.25, scale 2 gives a = 25 and b =
// 50, so n = 4 reads 150 units, that is 1.50.
ReadingRule ruleOf(ExactDecimal (*reading)(std::int64_t), bool squared) {
  const ExactDecimal zero = reading(0);
  const ExactDecimal step = reading(1) - zero;
  const int scale = std::max(zero.scale(), step.scale());
  return {(step + ExactDecimal(0, scale)).units(), (zero + ExactDecimal(0, scale)).units(), scale, squared};
}

// Outside the receiver's range this gives a default ExactDecimal; the rule below samples only
// points inside it.
ExactDecimal rssiReading(std::int64_t n) { return rssiDbm(n).value_or(ExactDecimal()); }

const std::array<ReadingRule, kFieldCount>& readingRules() {
  // Built on the first call only; the local static makes that happen once.
  static const auto rules = [] {
    std::array<ReadingRule, kFieldCount> table{};
    const auto set = [&](Field field, ExactDecimal (*reading)(std::int64_t), bool squared = false) {
      table[static_cast<std::size_t>(field)] = ruleOf(reading, squared);
    };
    set(Field::Sequence, ExactDecimal::whole);
    set(Field::TotalCurrent, ExactDecimal::whole);
    set(Field::BatteryVoltage, batteryVoltage);
    set(Field::ForwardPower, transmitPower, true);
    set(Field::ReflectedPower, transmitPower, true);
    set(Field::TxCurrent, transceiverCurrent);
    set(Field::RxCurrent, transceiverCurrent);
    set(Field::BusVoltage, busVoltage);
    set(Field::PaTemperature, paTemperature);
    set(Field::Doppler, dopplerReading);
    // The receiver's range starts above 0 and 1; the line through two of
    // its points is the reading's.
    const ExactDecimal low = rssiReading(920);
    const ExactDecimal step = rssiReading(921) - low;
    // The line through the readings at 920 and 921 is carried back to n = 0, so b = low −
    // 920×step.
    const ExactDecimal start = low - step * ExactDecimal::whole(920);
    const int scale = std::max(start.scale(), step.scale());
    table[static_cast<std::size_t>(Field::Rssi)] = {(step + ExactDecimal(0, scale)).units(),
                                                     (start + ExactDecimal(0, scale)).units(), scale, false};
    return table;
  }();
  return rules;
}

}  // namespace

ExactDecimal readingOf(Field field, std::int64_t n) {
  switch (field) {
    case Field::Sequence:
    case Field::TotalCurrent:
    case Field::BatteryVoltage:
    case Field::ForwardPower:
    case Field::ReflectedPower:
    case Field::TxCurrent:
    case Field::RxCurrent:
    case Field::BusVoltage:
    case Field::PaTemperature:
    case Field::Doppler:
    case Field::Rssi: {
      const ReadingRule& rule = readingRules()[static_cast<std::size_t>(field)];
      return ExactDecimal(rule.a * (rule.squared ? n * n : n) + rule.b, rule.scale);
    }
    default:
      // The time stamp, mode and status words have no scaled reading.
      throw std::logic_error("not a reading");
  }
}

ExactDecimal BeaconReadings::exact(Field field) const { return readingOf(field, raw(field)); }

bool BeaconReadings::rssiInRange() const { return has(Field::Rssi) && rssiDbm(raw(Field::Rssi)).has_value(); }

std::string BeaconReadings::hexDigits(Field field) const {
  // The mode is a single pair; a status word is read through statusWord() at its first byte. A
  // field with no layout gives an empty text.
  if (field == Field::Mode) return std::string(pairOf(frame_, kModeByte));
  for (const FieldLayout& layout : fieldLayouts()) {
    if (layout.field == field) return statusWord(frame_, layout.firstByte);
  }
  return {};
}

char* BeaconReadings::writeWord(char* out, Field field) const {
  // Bytes are counted from 1, three characters each; byte 5 starts at character 12. The two copies
  // take its pair and the next, skipping the separator between them.
  const auto first = static_cast<std::size_t>(3 * (layoutOf(field).firstByte - 1));
  std::memcpy(out, frame_.data() + first, 2);
  std::memcpy(out + 2, frame_.data() + first + 3, 2);
  return out + 4;
}

std::string modeName(const BeaconReadings& readings) {
  switch (readings.mode()) {
    case BeaconMode::Safe:
      return "safe";
    case BeaconMode::Nominal:
      return "nominal";
    case BeaconMode::Other:
      return readings.hexDigits(Field::Mode);
    case BeaconMode::Unknown:
      break;
  }
  return {};
}

char* writeExactField(char* out, const BeaconReadings& readings, Field field, IsoUtcWriter& times) {
  if (!readings.has(field)) return out;
  switch (field) {
    case Field::ObcTime:
      // The on-board time holds seconds; the writer takes milliseconds.
      return times.write(out, readings.raw(field) * 1000, false);
    case Field::Mode: {
      const std::string name = modeName(readings);
      std::memcpy(out, name.data(), name.size());
      return out + name.size();
    }
    case Field::AntennaA:
    case Field::AntennaB:
    case Field::ObcFlags:
      return readings.writeWord(out, field);
    case Field::Sequence:
    case Field::TotalCurrent:
      // Counts are written as they stand, with no scale.
      return writeDigits(out, static_cast<std::uint64_t>(readings.raw(field)));
    case Field::Rssi:
      if (!readings.rssiInRange()) return out;
      break;
    default:
      break;
  }
  return readings.exact(field).writeExactText(out);
}

std::optional<std::string> exactFieldText(const BeaconReadings& readings, Field field) {
  if (!readings.has(field) || (field == Field::Rssi && !readings.rssiInRange())) return std::nullopt;
  IsoUtcWriter times;
  // Sized to the longest text writeExactField() writes.
  char text[kExactFieldCharacters];
  return std::string(text, writeExactField(text, readings, field, times));
}

bool isNumericField(Field field) {
  return field != Field::ObcTime && field != Field::Mode && field != Field::AntennaA && field != Field::AntennaB &&
         field != Field::ObcFlags;
}

std::string incompleteReason(const BeaconReadings& readings) {
  // frameBytes() counts whole three-character groups, so a trailing half pair is not counted.
  return "only " + std::to_string(readings.frameBytes()) + " of the beacon's " + std::to_string(kLastByte) +
         " bytes";
}

}  // namespace krvl2::telemetry
