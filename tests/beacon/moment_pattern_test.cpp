// SPDX-License-Identifier: GPL-3.0-or-later
// Dates and times in the user's patterns against a plain reading of the
// pattern, character by character, for each moment. The renderer reads a
// pattern once and keeps what it read for as long as it is asked for the same
// pattern and settings; on random patterns, settings that change between
// calls (also in place, in the same record) and moments from before year 0 to
// far past 9999, every text must be the plain reading's.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "beacon/calendar.h"
#include "beacon/renderings.h"

namespace krvl2 {
namespace {

// Changes only ASCII letters, so other bytes of a designator pass through unchanged and the result
// does not depend on the C locale.
std::string upper(std::string text) {
  for (char& c : text) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return text;
}

// The sign goes before the zeros: -5 padded to 4 gives "-0005".
std::string padded(std::int64_t value, std::size_t digits) {
  std::string magnitude = std::to_string(value < 0 ? -value : value);
  if (magnitude.size() < digits) magnitude.insert(0, digits - magnitude.size(), '0');
  return (value < 0 ? "-" : "") + magnitude;
}

// The pattern read as locale_settings.h describes it.
std::string byThePattern(const std::string& pattern, const CivilTime& t, const LocaleSettings& locale) {
  // A first pass decides the clock: any unquoted A, a or t anywhere in the pattern, even after the
  // hour, makes h count 12 hours.
  bool twelveHour = false;
  for (std::size_t i = 0, quote = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (quote != 0) {
      if (c == static_cast<char>(quote)) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = static_cast<unsigned char>(c);
    } else if (c == 'A' || c == 'a' || c == 't') {
      twelveHour = true;
    }
  }
  // The designator is picked once, by a 24-hour hour below 12.
  const std::string& designator = t.hour < 12 ? locale.amDesignator : locale.pmDesignator;
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    // Outside quotes, a doubled apostrophe writes one apostrophe.
    if (c == '\'' && pattern.compare(i, 2, "''") == 0) {
      out += '\'';
      i += 2;
    } else if (c == '\'' || c == '"') {
      for (++i; i < pattern.size(); ++i) {
        if (c == '\'' && pattern.compare(i, 2, "''") == 0) {
          out += '\'';
          ++i;
        } else if (pattern[i] == c) {
          break;
        } else {
          out += pattern[i];
        }
      }
      ++i;
    } else if (c == '/' || c == ':') {
      out += c == '/' ? locale.dateSeparator : locale.timeSeparator;
      ++i;
    } else if ((c == 'A' || c == 'a') && i + 1 < pattern.size() && (pattern[i + 1] == 'P' || pattern[i + 1] == 'p')) {
      out += c == 'A' ? upper(designator) : lower(designator);
      i += 2;
    } else {
      // A run of the same letter is read as one field; only a run of exactly two pads numbers to
      // two digits.
      std::size_t run = 1;
      while (i + run < pattern.size() && pattern[i + run] == c) ++run;
      const std::size_t digits = run == 2 ? 2 : 1;
      // Hours 0 and 12 both show as 12.
      const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
      if (c == 'd' && run <= 2) out += padded(t.day, digits);
      if (c == 'd' && run == 3) out += locale.shortDayNames[static_cast<std::size_t>(t.weekday)];
      if (c == 'd' && run > 3) out += locale.longDayNames[static_cast<std::size_t>(t.weekday)];
      if (c == 'M' && run <= 2) out += padded(t.month, digits);
      if (c == 'M' && run == 3) out += locale.shortMonthNames[static_cast<std::size_t>(t.month - 1)];
      if (c == 'M' && run > 3) out += locale.longMonthNames[static_cast<std::size_t>(t.month - 1)];
      // One or two y write the last two digits of the year without its sign. Three or more write
      // the signed year padded to four digits, so year -5 gives "-0005".
      if (c == 'y') out += run <= 2 ? padded((t.year < 0 ? -t.year : t.year) % 100, digits) : padded(t.year, 4);
      if (c == 'h' && run <= 2) out += padded(twelveHour ? hour12 : t.hour, digits);
      if (c == 'H' && run <= 2) out += padded(t.hour, digits);
      if (c == 'm' && run <= 2) out += padded(t.minute, digits);
      if (c == 's' && run <= 2) out += padded(t.second, digits);
      if (c == 'A') out += upper(designator);
      if (c == 'a') out += lower(designator);
      // A single t writes the first character of the designator, "P" for "PM", and nothing for an
      // empty one.
      if (c == 't') out += run == 1 ? designator.substr(0, 1) : designator;
      // Date letters and designators are fields at any length, so "AA" writes one designator. A
      // run of three or more h, H, m or s is not a field and is copied as it stands.
      const bool field = c == 'd' || c == 'M' || c == 'y' || c == 'A' || c == 'a' || c == 't' ||
                         ((c == 'h' || c == 'H' || c == 'm' || c == 's') && run <= 2);
      if (!field) out += pattern.substr(i, run);
      i += run;
    }
  }
  return out;
}

// A moment at exactly midnight gets the date alone; any other moment gets the date, one space and
// the time.
std::string byThePatterns(std::int64_t seconds, const LocaleSettings& locale) {
  const CivilTime t = civilTimeOf(seconds);
  std::string text = byThePattern(locale.shortDateFormat, t, locale);
  if (t.hour != 0 || t.minute != 0 || t.second != 0) {
    text += ' ';
    text += byThePattern(locale.longTimeFormat, t, locale);
  }
  return text;
}

// Up to six pieces. Pieces that meet can make longer runs, as "d" then "ddd" reads "dddd", and
// some pieces open a quote they never close.
std::string randomPattern(std::mt19937_64& random) {
  static const std::vector<std::string> pieces = {"d",   "dd",  "ddd", "dddd", "M",  "MM", "MMM", "MMMM", "y",
                                                  "yy",  "yyy", "yyyy", "h",   "hh", "hhh", "H",  "HH", "m",
                                                  "mm",  "mmm", "s",   "ss",   "AP", "ap", "aP", "A",  "AA",
                                                  "a",   "t",   "tt",  "/",    ":",  " ",  "-",  ".",  "x",
                                                  "'h'", "''",  "'it''s'", "\"/\"", "'d", "\xE9", "\"a"};
  std::string pattern;
  for (auto n = random() % 7; n > 0; --n) pattern += pieces[random() % pieces.size()];
  return pattern;
}

void randomise(LocaleSettings& locale, std::mt19937_64& random) {
  // The choices include an empty text, for empty designators, separators and names.
  static const std::vector<std::string> texts = {"", "AM", "PM", "am", "pm", "\xE0 m", "Vorm.", ".", ":", "/", "h",
                                                 "\xB7", "ma"};
  const auto text = [&] { return texts[random() % texts.size()]; };
  // Each call changes one setting, or one name in each of two lists.
  switch (random() % 6) {
    case 0:
      locale.shortDateFormat = randomPattern(random);
      break;
    case 1:
      locale.longTimeFormat = randomPattern(random);
      break;
    case 2:
      (random() % 2 == 0 ? locale.amDesignator : locale.pmDesignator) = text();
      break;
    case 3:
      (random() % 2 == 0 ? locale.dateSeparator : locale.timeSeparator) = text();
      break;
    case 4:
      locale.shortMonthNames[random() % 12] = text();
      locale.longDayNames[random() % 7] = text();
      break;
    default:
      locale.longMonthNames[random() % 12] = text();
      locale.shortDayNames[random() % 7] = text();
  }
}

TEST(UnixTimeText, AgreesWithAPlainReadingOfThePatterns) {
  std::mt19937_64 random(1957);
  // Records are kept and changed in place, so the renderer has to see a change in a record it has
  // met before as well as a move to another record.
  std::vector<LocaleSettings> locales(4);
  for (int round = 0; round < 20000; ++round) {
    // Now one record of settings changed in place, now another one used.
    LocaleSettings& locale = locales[random() % locales.size()];
    // One round in three changes a setting before its moments are rendered.
    if (random() % 3 == 0) randomise(locale, random);
    for (int moment = 0; moment < 5; ++moment) {
      // Within about 200 million seconds, some six years, either side of 2019-01-01 00:00:00.
      std::int64_t seconds = 1546300800 + static_cast<std::int64_t>(random() % 400000000) - 200000000;
      // One moment in ten is a 64-bit count of any bit length and either sign, reaching years far
      // outside the usual range.
      if (random() % 10 == 0) seconds = static_cast<std::int64_t>(random() >> (random() % 64)) * (random() % 2 ? 1 : -1);
      // For negative seconds the remainder is zero or negative, so the result still lands on a
      // multiple of 86400.
      if (random() % 10 == 0) seconds -= seconds % 86400;  // midnight: the date alone
      ASSERT_EQ(UnixTimeText(seconds, locale), byThePatterns(seconds, locale))
          << round << " [" << locale.shortDateFormat << "] [" << locale.longTimeFormat << "] " << seconds;
    }
  }
}

}  // namespace
}  // namespace krvl2
