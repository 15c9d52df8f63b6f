// SPDX-License-Identifier: GPL-3.0-or-later
#include "forward/sids_request.h"

#include <curl/curl.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

#include "beacon/calendar.h"
#include "capture/failure.h"

namespace krvl2::forward {

namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// A part of a parsed address; empty when it has none.
std::string partOf(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string value(text);
  curl_free(text);
  return value;
}

// A handle holding `url` as libcurl parsed it, or null when it does not parse; throws when libcurl
// cannot make a handle.
UrlHandle parsed(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle) throw outOfMemory();
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
  return handle;
}

// Unreserved characters stay; every other byte is %XX (RFC 3986).
std::string urlEncoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
    // Every other byte, those of a UTF-8 sequence included, becomes %XX: "K/1" gives "K%2F1".
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

// Two upper-case hex digits per byte, with no separators: bytes 0xC0 0x0A give "C00A".
std::string hexOf(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
  }
  return hex;
}

std::string degreesText(double degrees, char positive, char negative) {
  char text[32];
  // Five decimals of the absolute value and a hemisphere letter: -8.955641 with 'E' and 'W' gives
  // "8.95564W"; zero counts as positive.
  std::snprintf(text, sizeof text, "%.5f%c", std::fabs(degrees), degrees < 0 ? negative : positive);
  return text;
}

// A decimal number of degrees as people write it: "-8.95564", "49".
std::optional<double> degreesOf(std::string_view text) {
  // The form is checked by hand before from_chars, which takes no leading '+': "49", "-8.95564"
  // and "+49.5" pass, while "49.", ".5" and "1e3" are refused.
  std::size_t at = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
  const std::size_t digits = text.find_first_not_of("0123456789", at);
  if (digits == at) return std::nullopt;
  if (digits != std::string_view::npos) {
    if (text[digits] != '.' || digits + 1 == text.size() ||
        text.find_first_not_of("0123456789", digits + 1) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string checkForwardUrl(const std::string& url) {
  const std::string refused = "--forward takes the address of a server, http:// or https://, not '" + url + "'";
  for (const char c : url) {
    // Spaces, controls and DEL anywhere refuse the address before libcurl parses it.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return refused;
  }
  const UrlHandle handle = parsed(url);
  if (!handle) return refused;
  const std::string scheme = partOf(handle.get(), CURLUPART_SCHEME);
  // Both the parsed scheme and a written "://" are required, so only the two schemes written out
  // in full pass.
  if ((scheme != "http" && scheme != "https") || url.find("://") == std::string::npos) return refused;
  if (partOf(handle.get(), CURLUPART_HOST).empty()) return refused;
  // A fragment is refused because sidsRequestUrl appends the query to the address as given, where
  // it would land after the '#'.
  if (!partOf(handle.get(), CURLUPART_FRAGMENT).empty()) return "--forward: an address with a #fragment is no server's";
  return {};
}

std::string checkNoradId(const std::string& text) {
  // At most nine digits, so stoll cannot overflow; an empty text, "0" or "000" is refused.
  const bool digits = !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoll(text) == 0) return "--norad-id takes the satellite's catalogue number, not '" + text + "'";
  return {};
}

std::string checkCallsign(const std::string& text) {
  // Up to 20 ASCII letters, digits, '-' and '/'; a space or any non-ASCII byte is refused.
  const bool fits = !text.empty() && text.size() <= 20 &&
                    text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-/") ==
                        std::string::npos;
  if (!fits) return "--callsign takes the station's callsign (letters, digits, - and /), not '" + text + "'";
  return {};
}

std::optional<std::pair<double, double>> parseLocation(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos) return std::nullopt;
  const auto latitude = degreesOf(std::string_view(text).substr(0, comma));
  const auto longitude = degreesOf(std::string_view(text).substr(comma + 1));
  // The first comma splits: "49.73,8.95" gives latitude 49.73 and longitude 8.95, while a second
  // comma makes the longitude fail to parse.
  if (!latitude || !longitude || std::fabs(*latitude) > 90 || std::fabs(*longitude) > 180) return std::nullopt;
  return std::pair{*latitude, *longitude};
}

std::string redactedUrl(const std::string& url) {
  const UrlHandle handle = parsed(url);
  // Removes user, password and login options, so two addresses that differ only in those name the
  // same server and outbox.
  if (!handle) return "(an address that is not one)";
  curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
  return partOf(handle.get(), CURLUPART_URL);
}

std::string longitudeText(double degrees) { return degreesText(degrees, 'E', 'W'); }
std::string latitudeText(double degrees) { return degreesText(degrees, 'N', 'S'); }

std::string sidsRequestUrl(const std::string& url, const Station& station, std::int64_t rxTimeMs,
                           std::string_view frame) {
  // noradID, source, timestamp and frame are always sent; the place only when both latitude and
  // longitude are known.
  std::string query = "noradID=" + std::to_string(station.noradId) + "&source=" + urlEncoded(station.callsign) +
                      "&timestamp=" + urlEncoded(isoUtcText(rxTimeMs, true)) + "&frame=" + hexOf(frame);
  if (station.latitude && station.longitude) {
    query += "&locator=longLat&longitude=" + urlEncoded(longitudeText(*station.longitude)) +
             "&latitude=" + urlEncoded(latitudeText(*station.latitude));
  }
  // Appended to the address as it was given (which has no #fragment), so
  // that what it holds reaches the server as it stands.
  if (url.find('?') == std::string::npos) return url + "?" + query;
  if (url.back() == '?' || url.back() == '&') return url + query;
  return url + "&" + query;
}

}  // namespace krvl2::forward
