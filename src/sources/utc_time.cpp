// SPDX-License-Identifier: GPL-3.0-or-later
#include "sources/utc_time.h"

namespace krvl2::sources {

namespace {

// Reads `count` digits at `at`; false when any is missing.
bool readDigits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  // Reads the date at fixed character positions, checks it against the calendar, then optionally
  // reads a time of day and a fraction, and turns the whole into milliseconds through
  // daysSince1970. Every part must have exactly its number of digits, so "2019-1-01" or
  // "2019-01-01T9:00:00" is refused. The only ending allowed is a closing "Z", so any other zone
  // suffix leaves characters unread and gives nothing.
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be 1 to 12; parseUtcTime checks that before calling.
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the Gregorian calendar (year >= 1970).
std::int64_t daysSince1970(int year, int month, int day) {
  // Counted from March, so that the leap day ends the year of the count.
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;
  const int yearOfEra = y - era * 400;
  // Months are counted from March: March is 0 and January is 10. (153m+2)/5 gives the days before
  // month m of such a year; for January, (1530+2)/5 = 306.
  const int dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Traced for 1970-01-01: y = 1969, era 4, yearOfEra 369, dayOfYear 306, dayOfEra 134685+92-3+306
  // = 135080, and 4×146097+135080-719468 = 0.
  return std::int64_t{era} * 146097 + dayOfEra - 719468;
}

}  // namespace

std::optional<std::int64_t> parseUtcTime(std::string_view text, bool dateAlone) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The size check comes before text[4] and text[7] are read, so both lie within the text.
  if (!readDigits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !readDigits(text, 5, 2, month) ||
      text[7] != '-' || !readDigits(text, 8, 2, day)) {
    return std::nullopt;
  }
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;

  std::size_t at = 10;
  std::int64_t millis = 0;
  // Without a "T" or blank, an allowed bare date keeps hour, minute and second at 0, which is
  // midnight.
  if (at < text.size() && (text[at] == 'T' || text[at] == ' ')) {
    if (!readDigits(text, at + 1, 2, hour) || text.size() < at + 9 || text[at + 3] != ':' ||
        !readDigits(text, at + 4, 2, minute) || text[at + 6] != ':' || !readDigits(text, at + 7, 2, second)) {
      return std::nullopt;
    }
    // Days of exactly 86400 seconds: there is no leap second to name.
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    at += 9;
    if (at < text.size() && text[at] == '.') {
      std::size_t digits = 0;
      int scale = 100;
      // scale runs 100, 10, 1, 0, so digits past the third add nothing: ".1239" gives 123, cut,
      // not rounded.
      for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        millis += (text[at] - '0') * scale;
        scale /= 10;
      }
      if (digits == 0) return std::nullopt;
    }
  } else if (!dateAlone) {
    return std::nullopt;
  }
  if (at < text.size() && text[at] == 'Z') ++at;
  if (at != text.size()) return std::nullopt;

  const std::int64_t seconds = daysSince1970(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  return seconds * 1000 + millis;
}

}  // namespace krvl2::sources
