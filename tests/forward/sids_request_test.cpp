// SPDX-License-Identifier: GPL-3.0-or-later
// A frame as the Simple Downlink Sharing convention posts it: every field
// written as the convention writes it, checked by hand, and the settings
// that krvl2-dump refuses before it sends anything.
#include <gtest/gtest.h>

#include <string>

#include "forward/sids_request.h"
#include "support/capture_builder.h"

namespace krvl2::testing {
namespace {

using forward::Station;

std::string bytesOf(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

Station station() {
  Station place;
  place.noradId = 99999;
  place.callsign = "DL0ABC-1";
  place.latitude = 49.73145;
  place.longitude = 8.95564;
  return place;
}

// The worked example's beacon with a battery field of C0 DB: the frame goes
// as its bytes, KISS escapes removed, in hexadecimal.
const std::string kFrameHex =
    "86A2404040406096A4AC9864406103F000FF012C5C2B3A10001FC0DB00F502BC006500C803E803A80064000000F001F4A55A0F0F";

TEST(SidsRequest, CarriesEveryFieldAsTheConventionWritesIt) {
  const std::string frame = bytesOf(satelliteFrame().withBatteryMv(0xC0DB).bytes());
  ASSERT_EQ(frame.size(), 52u);
  const std::int64_t received = 1546336784123;  // 2019-01-01T09:59:44.123Z
  const std::string query = "noradID=99999&source=DL0ABC-1&timestamp=2019-01-01T09%3A59%3A44.123Z&frame=" +
                            kFrameHex + "&locator=longLat&longitude=8.95564E&latitude=49.73145N";
  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"http://127.0.0.1:8080/sids", "http://127.0.0.1:8080/sids?" + query},
      {"https://db.example.org/api/telemetry/", "https://db.example.org/api/telemetry/?" + query},
      // What the address carries stays, the convention's fields after it.
      {"http://127.0.0.1/sids?key=a%20b", "http://127.0.0.1/sids?key=a%20b&" + query},
      {"http://127.0.0.1/sids?", "http://127.0.0.1/sids?" + query},
      {"http://u:p@127.0.0.1/sids", "http://u:p@127.0.0.1/sids?" + query},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forward::sidsRequestUrl(c.url, station(), received, frame), c.expected) << c.url;
  }
}

TEST(SidsRequest, EncodesTheCallsignAndLeavesOutAPlaceNotGiven) {
  Station noPlace = station();
  noPlace.callsign = "DL0ABC/P";
  noPlace.latitude.reset();
  noPlace.longitude.reset();
  EXPECT_EQ(forward::sidsRequestUrl("http://127.0.0.1/s", noPlace, 0, std::string("\xC0\xDB\x00\x0A", 4)),
            "http://127.0.0.1/s?noradID=99999&source=DL0ABC%2FP&timestamp=1970-01-01T00%3A00%3A00.000Z&frame=C0DB000A");
}

TEST(SidsRequest, WritesPlacesWithTheirHemisphere) {
  const struct {
    double latitude;
    double longitude;
    std::string latitudeText;
    std::string longitudeText;
  } cases[] = {
      {49.73145, 8.95564, "49.73145N", "8.95564E"},
      {-33.9, -70.66667, "33.90000S", "70.66667W"},
      {0, 0, "0.00000N", "0.00000E"},
      {90, 180, "90.00000N", "180.00000E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(forward::latitudeText(c.latitude), c.latitudeText);
    EXPECT_EQ(forward::longitudeText(c.longitude), c.longitudeText);
  }
}

TEST(SidsRequest, ReadsALocationAndRefusesWhatIsNone) {
  const auto place = forward::parseLocation("-33.9,+151.2");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->first, -33.9);
  EXPECT_EQ(place->second, 151.2);
  for (const std::string text : {"", "49.7", "49.7;8.9", "91,8", "49,181", "49.,8", "4e1,8", "49,8,1", " 49,8", "N49,E8"}) {
    EXPECT_FALSE(forward::parseLocation(text)) << text;
  }
}

TEST(SidsRequest, RefusesAddressesAndSettingsThatCannotBeSent) {
  for (const std::string url : {"127.0.0.1:8080/sids", "ftp://127.0.0.1/", "file:///etc/passwd", "http://",
                                "http://127.0.0.1/a b", "http://127.0.0.1/#x", "https:/127.0.0.1/"}) {
    EXPECT_NE(forward::checkForwardUrl(url), "") << url;
  }
  for (const std::string url : {"http://127.0.0.1:8080/sids", "https://u:p@db.example.org/api/?k=v"}) {
    EXPECT_EQ(forward::checkForwardUrl(url), "") << url;
  }
  for (const std::string id : {"", "0", "-5", "12a", "1234567890"}) EXPECT_NE(forward::checkNoradId(id), "") << id;
  EXPECT_EQ(forward::checkNoradId("99999"), "");
  for (const std::string call : {"", "DL0 ABC", "DL0ABC&x=1", "ÄB1C"}) EXPECT_NE(forward::checkCallsign(call), "") << call;
  EXPECT_EQ(forward::checkCallsign("dl0abc-12"), "");
}

TEST(SidsRequest, NamesAServerWithoutItsUserAndPassword) {
  EXPECT_EQ(forward::redactedUrl("https://station:s3cret@db.example.org/api/?k=v"), "https://db.example.org/api/?k=v");
  EXPECT_EQ(forward::redactedUrl("http://127.0.0.1:8080/sids"), "http://127.0.0.1:8080/sids");
}

}  // namespace
}  // namespace krvl2::testing
