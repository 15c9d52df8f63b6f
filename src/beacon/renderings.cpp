// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/renderings.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "beacon/calendar.h"
#include "capture/copy_bytes.h"

namespace krvl2 {

namespace {

// `value` with zeros on the left up to `digits` digits, after its minus sign.
void appendPadded(std::string& out, std::int64_t value, std::size_t digits) {
  if (value >= 0 && value < 100 && digits <= 2) {
    // Days, months, hours, minutes and seconds.
    if (value >= 10 || digits == 2) out += static_cast<char>('0' + value / 10);
    out += static_cast<char>('0' + value % 10);
    return;
  }
  if (value < 0) out += '-';
  char text[24];
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  const auto length = static_cast<std::size_t>(writeDigits(text, magnitude) - text);
  if (length < digits) out.append(digits - length, '0');
  out.append(text, length);
}

bool isDesignatorStart(std::string_view pattern, std::size_t i) {
  return pattern[i] == 'A' || pattern[i] == 'a' || pattern[i] == 't';
}

// Whether `wanted(i)` holds for a character outside the pattern's quoted
// texts.
template <typename Wanted>
bool anyUnquoted(std::string_view pattern, Wanted wanted) {
  char quote = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (wanted(i)) {
      return true;
    }
  }
  return false;
}

// Whether the pattern shows a designator outside its quoted texts: then h and
// hh count the hours from 1 to 12.
bool hasDesignator(std::string_view pattern) {
  return anyUnquoted(pattern, [&](std::size_t i) { return isDesignatorStart(pattern, i); });
}

// A pattern of the regional-settings kind (see locale_settings.h), read once
// into the parts it renders: a tool renders the same two patterns for
// millions of frames. The parts stand for the settings' texts (separators,
// designators, names) rather than holding them, so that what was read
// depends on the pattern alone.
class MomentPattern {
 public:
  explicit MomentPattern(std::string_view pattern);

  const std::string& pattern() const { return pattern_; }

  // Renders the moment at the end of `out`.
  void append(std::string& out, const CivilTime& t, const LocaleSettings& locale) const;

 private:
  enum class Field : std::uint8_t {
    Text,
    DateSeparator,
    TimeSeparator,
    Day,
    Month,
    ShortYear,  // the year's last two digits
    Year,       // at least four digits
    Hour,       // 0..23
    Hour12,     // 1..12
    Minute,
    Second,
    ShortDayName,
    LongDayName,
    ShortMonthName,
    LongMonthName,
    Designator,       // as the settings give it
    UpperDesignator,  // in upper case
    LowerDesignator,  // in lower case
    DesignatorStart,  // its first character
  };
  struct Part {
    Field field;
    bool twoDigits = false;
    std::string text;
  };

  void addText(std::string_view text);
  void add(Field field, bool twoDigits = false) { parts_.push_back({field, twoDigits, {}}); }

  std::string pattern_;
  std::vector<Part> parts_;
};

void MomentPattern::addText(std::string_view text) {
  if (parts_.empty() || parts_.back().field != Field::Text) parts_.push_back({Field::Text, false, {}});
  parts_.back().text += text;
}

MomentPattern::MomentPattern(std::string_view pattern) : pattern_(pattern) {
  const bool twelveHour = hasDesignator(pattern);
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\'' || c == '"') {
      // Quoted text; two single quotes in a row stand for one.
      if (c == '\'' && i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        addText("'");
        i += 2;
        continue;
      }
      std::size_t end = i + 1;
      while (end < pattern.size()) {
        if (pattern[end] == c) {
          if (c == '\'' && end + 1 < pattern.size() && pattern[end + 1] == '\'') {
            addText("'");
            end += 2;
            continue;
          }
          break;
        }
        addText(pattern.substr(end++, 1));
      }
      i = end + 1;
      continue;
    }
    if (c == '/' || c == ':') {
      add(c == '/' ? Field::DateSeparator : Field::TimeSeparator);
      ++i;
      continue;
    }
    if ((c == 'A' || c == 'a') && i + 1 < pattern.size() && (pattern[i + 1] == 'P' || pattern[i + 1] == 'p')) {
      add(c == 'A' ? Field::UpperDesignator : Field::LowerDesignator);
      i += 2;
      continue;
    }
    std::size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == c) ++run;
    const std::string_view letters = pattern.substr(i, run);
    i += run;
    const bool two = run == 2;
    switch (c) {
      case 'd':
        add(run <= 2 ? Field::Day : run == 3 ? Field::ShortDayName : Field::LongDayName, two);
        break;
      case 'M':
        add(run <= 2 ? Field::Month : run == 3 ? Field::ShortMonthName : Field::LongMonthName, two);
        break;
      case 'y':
        add(run <= 2 ? Field::ShortYear : Field::Year, two);
        break;
      case 'h':
        if (run <= 2) {
          add(twelveHour ? Field::Hour12 : Field::Hour, two);
        } else {
          addText(letters);
        }
        break;
      case 'H':
      case 'm':
      case 's':
        if (run <= 2) {
          add(c == 'H' ? Field::Hour : c == 'm' ? Field::Minute : Field::Second, two);
        } else {
          addText(letters);
        }
        break;
      case 'A':
        add(Field::UpperDesignator);
        break;
      case 'a':
        add(Field::LowerDesignator);
        break;
      case 't':
        add(run == 1 ? Field::DesignatorStart : Field::Designator);
        break;
      default:
        addText(letters);
    }
  }
}

// The text of a moment, gathered on the stack and handed to the string in
// one piece (or a few, for a long one).
class MomentText {
 public:
  explicit MomentText(std::string& out) : out_(out) {}
  ~MomentText() { flush(); }
  MomentText(const MomentText&) = delete;
  MomentText& operator=(const MomentText&) = delete;

  void add(std::string_view text) {
    if (text.size() > room()) {
      flush();
      if (text.size() > sizeof text_) {
        out_ += text;
        return;
      }
    }
    copyBytes(end_, text.data(), text.size());
    end_ += text.size();
  }
  // Two digits, or one for a value below 10 without a leading zero.
  void addSmall(int value, bool twoDigits) {
    if (room() < 2) flush();
    if (value >= 10 || twoDigits) *end_++ = static_cast<char>('0' + value / 10);
    *end_++ = static_cast<char>('0' + value % 10);
  }
  // Its ASCII letters in upper or lower case; any other character as it is.
  void addCased(std::string_view text, bool upper) {
    for (const char c : text) {
      if (room() == 0) flush();
      *end_++ = upper ? (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c)
                      : (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  void flush() {
    out_.append(text_, static_cast<std::size_t>(end_ - text_));
    end_ = text_;
  }

 private:
  std::size_t room() const { return static_cast<std::size_t>(text_ + sizeof text_ - end_); }

  std::string& out_;
  char text_[64];
  char* end_ = text_;
};

void MomentPattern::append(std::string& out, const CivilTime& t, const LocaleSettings& locale) const {
  const std::string& designator = t.hour < 12 ? locale.amDesignator : locale.pmDesignator;
  MomentText text(out);
  for (const Part& part : parts_) {
    switch (part.field) {
      case Field::Text:
        text.add(part.text);
        break;
      case Field::DateSeparator:
        text.add(locale.dateSeparator);
        break;
      case Field::TimeSeparator:
        text.add(locale.timeSeparator);
        break;
      case Field::Day:
        text.addSmall(t.day, part.twoDigits);
        break;
      case Field::Month:
        text.addSmall(t.month, part.twoDigits);
        break;
      case Field::ShortYear:
        text.addSmall(static_cast<int>((t.year < 0 ? -t.year : t.year) % 100), part.twoDigits);
        break;
      case Field::Year:
        if (t.year >= 0 && t.year <= 9999) {
          const auto year = static_cast<int>(t.year);
          text.addSmall(year / 100, true);
          text.addSmall(year % 100, true);
        } else {
          std::string year;
          appendPadded(year, t.year, 4);
          text.add(year);
        }
        break;
      case Field::Hour:
        text.addSmall(t.hour, part.twoDigits);
        break;
      case Field::Hour12:
        text.addSmall(t.hour % 12 == 0 ? 12 : t.hour % 12, part.twoDigits);
        break;
      case Field::Minute:
        text.addSmall(t.minute, part.twoDigits);
        break;
      case Field::Second:
        text.addSmall(t.second, part.twoDigits);
        break;
      case Field::ShortDayName:
        text.add(locale.shortDayNames[static_cast<std::size_t>(t.weekday)]);
        break;
      case Field::LongDayName:
        text.add(locale.longDayNames[static_cast<std::size_t>(t.weekday)]);
        break;
      case Field::ShortMonthName:
        text.add(locale.shortMonthNames[static_cast<std::size_t>(t.month - 1)]);
        break;
      case Field::LongMonthName:
        text.add(locale.longMonthNames[static_cast<std::size_t>(t.month - 1)]);
        break;
      case Field::Designator:
        text.add(designator);
        break;
      case Field::UpperDesignator:
      case Field::LowerDesignator:
        text.addCased(designator, part.field == Field::UpperDesignator);
        break;
      case Field::DesignatorStart:
        text.add(std::string_view(designator).substr(0, 1));
        break;
    }
  }
}

// The pattern read last for `pattern`, or read anew.
const MomentPattern& patternFor(std::optional<MomentPattern>& last, std::string_view pattern) {
  if (!last || last->pattern() != pattern) last.emplace(pattern);
  return *last;
}

}  // namespace

char unknownPatternLetter(std::string_view pattern) {
  static constexpr std::string_view kKnown = "dMyhHmsAat";
  char unknown = 0;
  anyUnquoted(pattern, [&](std::size_t i) {
    const char c = pattern[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The P of the AM/PM designator.
    const bool designator = (c == 'P' || c == 'p') && i > 0 && (pattern[i - 1] == 'A' || pattern[i - 1] == 'a');
    if (letter && !designator && kKnown.find(c) == std::string_view::npos) unknown = c;
    return unknown != 0;
  });
  return unknown;
}

std::string FixedText(const ExactDecimal& x, int width, int decimals) { return x.fixedText(width, decimals); }

std::string GeneralText(const ExactDecimal& x, const LocaleSettings& locale) {
  return x.generalText(locale.decimalSeparator);
}

void appendUnixTimeText(std::string& out, std::int64_t unixSeconds, const LocaleSettings& locale) {
  // Kept for each thread, one for the date pattern and one for the time's.
  thread_local std::optional<MomentPattern> datePattern;
  thread_local std::optional<MomentPattern> timePattern;
  const CivilTime t = civilTimeOf(unixSeconds);
  patternFor(datePattern, locale.shortDateFormat).append(out, t, locale);
  if (t.hour != 0 || t.minute != 0 || t.second != 0) {
    out += ' ';
    patternFor(timePattern, locale.longTimeFormat).append(out, t, locale);
  }
}

std::string UnixTimeText(std::int64_t unixSeconds, const LocaleSettings& locale) {
  std::string text;
  appendUnixTimeText(text, unixSeconds, locale);
  return text;
}

}  // namespace krvl2
