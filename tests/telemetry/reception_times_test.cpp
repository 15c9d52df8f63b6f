// SPDX-License-Identifier: GPL-3.0-or-later
// The record that carries a time in milliseconds (reception's own stamp, a
// network export's time, a time the archive gives back) reads back as that
// time wherever a logger's record is read, and every output's text of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "beacon/reception_time.h"
#include "capture/frame_text.h"
#include "support/capture_builder.h"
#include "telemetry/beacon_readings.h"
#include "telemetry/reception_times.h"

namespace krvl2::telemetry {
namespace {

TEST(MillisecondRecord, ReadsBackAsItsTimeAndItsText) {
  const struct {
    std::int64_t millis;
    std::string record;
    std::string text;
  } cases[] = {
      {0, "00 00 00 00 00 00 00 00 ", "1970-01-01T00:00:00.000Z"},
      {static_cast<std::int64_t>(testing::unixMillis(2019, 1, 1, 9, 59, 44, 123)), "00 00 01 68 08 DA CE FB ",
       "2019-01-01T09:59:44.123Z"},
      // Bytes that a capture escapes stand raw in the record's data.
      {0x01C0'08DB'CEFB, "00 00 01 C0 08 DB CE FB ", "2030-12-23T22:06:11.707Z"},
      // The last millisecond 48 bits hold.
      {0xFFFF'FFFF'FFFF, "00 00 FF FF FF FF FF FF ", "10889-08-02T05:31:50.655Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(millisecondRecord(c.millis), c.record) << c.millis;
    EXPECT_EQ(frameTextOf(millisecondRecordData(c.millis)), c.record) << c.millis;
    const ReceptionTime read = receptionTimeOf(c.record);
    EXPECT_EQ(read.form, ReceptionTime::Form::Milliseconds) << c.millis;
    EXPECT_EQ(read.unixMillis, c.millis);
    EXPECT_EQ(receptionTimeText(c.record), c.text);
  }
}

TEST(ReceptionTimeText, IsTheLoggersOwnTextOrNothing) {
  // A text-form record: its 27 characters, 8-bit Western, as UTF-8.
  const std::string text = "2019-01-01 09:59:44.123 UTC";
  std::string record;
  for (const char c : text) record += ByteToHex(static_cast<std::uint8_t>(c)) + " ";
  EXPECT_EQ(receptionTimeText(record), text);
  EXPECT_EQ(receptionTimeText(record.replace(0, 3, "B0 ")), "\u00B0019-01-01 09:59:44.123 UTC");
  EXPECT_EQ(receptionTimeText(""), std::nullopt);
  EXPECT_EQ(receptionTimeText("41 42 43 "), std::nullopt);
}

TEST(FieldLayouts, StandInTheOrderOfTheFieldsWithTheirUnits) {
  for (std::size_t k = 0; k < kFieldCount; ++k) {
    const auto field = static_cast<Field>(k);
    EXPECT_EQ(layoutOf(field).field, field);
    // A reading of a physical quantity has a unit; a count, a word or a time has none.
    const bool quantity = isNumericField(field) && field != Field::Sequence && field != Field::Doppler;
    EXPECT_EQ(std::string(layoutOf(field).unit).empty(), !quantity) << layoutOf(field).name;
  }
  EXPECT_STREQ(layoutOf(Field::PaTemperature).unit, "\u00B0C");
}

}  // namespace
}  // namespace krvl2::telemetry
