// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/calendar.h"

#include <cstring>

namespace krvl2 {

namespace {

// Division rounding towards minus infinity (b > 0), so that moments before
// 1970 fall on the day they belong to; written so that no product can
// overflow, whatever the count.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

std::int64_t floorRemainder(std::int64_t a, std::int64_t b) {
  const std::int64_t remainder = a % b;
  return remainder < 0 ? remainder + b : remainder;
}

}  // namespace

CivilTime civilTimeOf(std::int64_t unixSeconds) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  const std::int64_t days = floorDivide(unixSeconds, kSecondsPerDay);
  const std::int64_t secondOfDay = floorRemainder(unixSeconds, kSecondsPerDay);

  // Counted from 0000-03-01 in eras of 400 years (146097 days), so that the
  // leap day ends each year of the count.
  const std::int64_t shifted = days + 719468;
  const std::int64_t era = floorDivide(shifted, 146097);
  const std::int64_t dayOfEra = shifted - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;

  CivilTime time;
  time.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  time.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  time.year = yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0);
  time.hour = static_cast<int>(secondOfDay / 3600);
  time.minute = static_cast<int>(secondOfDay / 60 % 60);
  time.second = static_cast<int>(secondOfDay % 60);
  time.weekday = static_cast<int>(floorRemainder(days + 4, 7));  // 1970-01-01 was a Thursday
  return time;
}

namespace {

// `value` in decimal with zeros on the left up to `width` characters, the
// minus sign of a negative value among them, as printf's %0*lld writes it.
char* writePadded(char* out, std::int64_t value, int width) {
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char digits[20];
  char* const end = digits + sizeof digits;
  char* first = end;
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) {
    *out++ = '-';
    --width;
  }
  for (int zeros = width - static_cast<int>(end - first); zeros > 0; --zeros) *out++ = '0';
  while (first != end) *out++ = *first++;
  return out;
}

char* writeTwoDigits(char* out, int value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return out + 2;
}

}  // namespace

char* IsoUtcWriter::write(char* out, std::int64_t unixMillis, bool withMilliseconds) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  const std::int64_t seconds = floorDivide(unixMillis, 1000);
  const std::int64_t day = floorDivide(seconds, kSecondsPerDay);
  if (!hasDay_ || day != day_) {
    const CivilTime t = civilTimeOf(day * kSecondsPerDay);
    char* end = writePadded(date_, t.year, 4);
    *end++ = '-';
    end = writeTwoDigits(end, t.month);
    *end++ = '-';
    end = writeTwoDigits(end, t.day);
    *end++ = 'T';
    dateLength_ = static_cast<std::size_t>(end - date_);
    day_ = day;
    hasDay_ = true;
  }
  std::memcpy(out, date_, dateLength_);
  out += dateLength_;
  const auto secondOfDay = static_cast<int>(floorRemainder(seconds, kSecondsPerDay));
  out = writeTwoDigits(out, secondOfDay / 3600);
  *out++ = ':';
  out = writeTwoDigits(out, secondOfDay / 60 % 60);
  *out++ = ':';
  out = writeTwoDigits(out, secondOfDay % 60);
  if (withMilliseconds) {
    *out++ = '.';
    out = writePadded(out, floorRemainder(unixMillis, 1000), 3);
  }
  *out++ = 'Z';
  return out;
}

std::string isoUtcText(std::int64_t unixMillis, bool withMilliseconds) {
  char text[kIsoUtcCharacters];
  return {text, IsoUtcWriter().write(text, unixMillis, withMilliseconds)};
}

}  // namespace krvl2
