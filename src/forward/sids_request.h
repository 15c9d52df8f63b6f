// SPDX-License-Identifier: GPL-3.0-or-later
// A received frame as the Simple Downlink Sharing convention sends it to a
// satellite team's server: one HTTP POST to the server's address with the
// query parameters noradID, source, timestamp, frame, locator, longitude and
// latitude, every value URL-encoded. The first fact to know: the frame goes
// as its bytes with the KISS escapes removed, in hexadecimal, and the
// station's place as degrees with a hemisphere letter ("8.95564E",
// "49.73145N"), not as signed numbers.
//
// A server's address may carry a user and a password; they are sent, and
// never shown: every message and the archive name the server by its address
// without them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krvl2::forward {

// The station, as the servers are told of it.
struct Station {
  std::int64_t noradId = 0;  // the satellite's catalogue number
  std::string callsign;
  // Decimal degrees, north and east positive; none when not given.
  std::optional<double> latitude;
  std::optional<double> longitude;
};

// Why `url` cannot be a server to forward to; empty when it can.
std::string checkForwardUrl(const std::string& url);
// Why a station setting is not acceptable; empty when it is.
std::string checkNoradId(const std::string& text);
std::string checkCallsign(const std::string& text);
// "LAT,LON" in decimal degrees: the two, or nothing when it is not such.
std::optional<std::pair<double, double>> parseLocation(const std::string& text);

// `url` without its user and password: how every message and the archive
// name the server. `url` has passed checkForwardUrl.
std::string redactedUrl(const std::string& url);

// The convention's forms of a place: "8.95564E", "49.73145N".
std::string longitudeText(double degrees);
std::string latitudeText(double degrees);

// The address a frame received at `rxTimeMs` (milliseconds UTC), its bytes
// `frame`, is posted to: `url` with the convention's query parameters
// after those it has.
std::string sidsRequestUrl(const std::string& url, const Station& station, std::int64_t rxTimeMs,
                           std::string_view frame);

}  // namespace krvl2::forward
