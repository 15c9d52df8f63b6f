// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/system_locale.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <optional>
#include <vector>

#include "capture/windows1252.h"

namespace krvl2 {

namespace {

// Qt's category decides each code point: format marks such as direction marks are dropped, every
// space separator (a no-break space too) becomes a blank, and code points with no byte in the set
// become "?".
std::string windows1252Of(const std::u32string& text) {
  std::string out;
  for (const char32_t code : text) {
    const QChar::Category category = QChar::category(code);
    if (category == QChar::Other_Format) continue;
    if (category == QChar::Separator_Space) {
      out += ' ';
    } else {
      out += windows1252ByteOf(code).value_or('?');
    }
  }
  return out;
}

// Decoding the UTF-8 once through QString gives whole code points, so each character is classified
// and looked up only once.
std::u32string codePointsOf(const std::string& utf8) { return QString::fromStdString(utf8).toStdU32String(); }

// One piece of a Qt date or time format: a field (a run of one letter, or the
// designator A/AP/a/ap) or literal text.
struct Token {
  char32_t letter = 0;  // 0 for literal text
  // Length of the letter's run, 4 for "yyyy"; a designator keeps 1 whether it was written "A" or
  // "AP".
  int count = 0;
  std::u32string text;  // literal text, quotes removed
};

// Any other letter is kept as literal text. "t" and "z" count as fields here so that the
// conversions can drop them rather than copy them as text.
bool isQtFieldLetter(char32_t c) {
  return c == 'd' || c == 'M' || c == 'y' || c == 'h' || c == 'H' || c == 'm' || c == 's' || c == 'z' || c == 't' ||
         c == 'A' || c == 'a';
}

// Outside quotes, two quotes make one literal quote; inside a quoted text, two quotes make one
// quote and a single one closes it. A quote that is never closed runs to the end. "h 'o''clock'"
// gives the field h and then the literal " o'clock".
std::vector<Token> qtTokens(const std::u32string& format) {
  std::vector<Token> tokens;
  // A new literal token starts only after a field, so neighbouring literal characters, even across
  // quoted parts, join into one token: ". 'de' " becomes ". de ".
  const auto literal = [&](char32_t c) {
    if (tokens.empty() || tokens.back().letter != 0) tokens.push_back(Token{});
    tokens.back().text += c;
  };
  std::size_t i = 0;
  while (i < format.size()) {
    const char32_t c = format[i];
    if (c == '\'') {
      if (i + 1 < format.size() && format[i + 1] == '\'') {
        literal('\'');
        i += 2;
        continue;
      }
      ++i;
      while (i < format.size()) {
        if (format[i] == '\'') {
          if (i + 1 < format.size() && format[i + 1] == '\'') {
            literal('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal(format[i++]);
      }
      continue;
    }
    if (!isQtFieldLetter(c)) {
      literal(c);
      ++i;
      continue;
    }
    Token field{c, 1, {}};
    if (c == 'A' || c == 'a') {
      // Skipping the "P" here and adding 1 below moves past both letters of "AP" or "ap"; a lone
      // "A" moves past one.
      if (i + 1 < format.size() && (format[i + 1] == 'P' || format[i + 1] == 'p')) ++i;
    } else {
      while (i + static_cast<std::size_t>(field.count) < format.size() && format[i + field.count] == c) ++field.count;
    }
    i += static_cast<std::size_t>(c == 'A' || c == 'a' ? 1 : field.count);
    tokens.push_back(field);
  }
  return tokens;
}

// Literal tokens are skipped, so this gives the index of the first field whose letter is one of
// `letters`.
std::optional<std::size_t> firstToken(const std::vector<Token>& tokens, std::u32string_view letters) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].letter != 0 && letters.find(tokens[i].letter) != std::u32string_view::npos) return i;
  }
  return std::nullopt;
}

// The literal text between two tokens, quotes removed.
std::u32string literalBetween(const std::vector<Token>& tokens, std::size_t from, std::size_t to) {
  std::u32string text;
  // Both ends are left out, and field tokens carry empty text, so for "h:mm:ss" the text between h
  // and s is "::".
  for (std::size_t i = from + 1; i < to; ++i) text += tokens[i].text;
  return text;
}

// Runs longer than two are cut to two: "hhh" gives "hh", while "h" stays "h".
std::string letters(char letter, int count) { return std::string(static_cast<std::size_t>(std::min(count, 2)), letter); }

// Inner quotes are doubled, the same quoting qtTokens reads: "o'c" gives "'o''c'".
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string toWindows1252(const std::string& utf8) { return windows1252Of(codePointsOf(utf8)); }

RegionalFormat shortDateFormatFromQt(const std::string& qtFormat) {
  const std::vector<Token> tokens = qtTokens(codePointsOf(qtFormat));
  RegionalFormat result;
  // The separator is the literal text between the first date field and the next one, so for "d.
  // MMMM yyyy" it is ". ". The loop below then turns only literals equal to it into "/", giving
  // "d/MMMM' 'yyyy".
  const auto first = firstToken(tokens, U"dMy");
  if (first) {
    for (std::size_t i = *first + 1; i < tokens.size(); ++i) {
      if (tokens[i].letter == 'd' || tokens[i].letter == 'M' || tokens[i].letter == 'y') {
        result.separator = windows1252Of(literalBetween(tokens, *first, i));
        break;
      }
    }
  }
  for (const Token& token : tokens) {
    if (token.letter == 0) {
      const std::string text = windows1252Of(token.text);
      // A literal made only of format marks converts to nothing and adds nothing to the pattern.
      if (text.empty()) continue;
      result.pattern += text == result.separator ? "/" : quoted(text);
    } else if (token.letter == 'y') {
      // Only a run of exactly two gives "yy"; "y", "yyy" and "yyyy" all give "yyyy".
      result.pattern += token.count == 2 ? "yy" : "yyyy";
    } else if (token.letter == 'A' || token.letter == 'a') {
      result.pattern += token.letter == 'A' ? "AP" : "ap";
    } else if (token.letter != 't' && token.letter != 'z') {
      result.pattern += std::string(static_cast<std::size_t>(token.count), static_cast<char>(token.letter));
    }
  }
  // When no date field follows another, the separator falls back to "/", and no literal was
  // replaced by "/".
  if (result.separator.empty()) result.separator = '/';
  return result;
}

RegionalFormat longTimeFormatFromQt(const std::string& qtFormat) {
  // The result is rebuilt from the first hour, minute and second fields and the first designator;
  // no other literal text of the format survives.
  const std::vector<Token> tokens = qtTokens(codePointsOf(qtFormat));
  const auto hour = firstToken(tokens, U"hH");
  const auto minute = firstToken(tokens, U"m");
  const auto second = firstToken(tokens, U"s");
  const auto designator = firstToken(tokens, U"Aa");

  RegionalFormat result;
  result.separator = ':';
  if (hour && minute && *hour < *minute) {
    // Only a single mark between hour and minute is a separator; words such
    // as "h" or a letter of the language are not.
    const std::string between = windows1252Of(literalBetween(tokens, *hour, *minute));
    // A single character outside the set has turned into "?" and is refused, so the ":" stays.
    if (between.size() == 1 && between != " " && between != "?") result.separator = between;
  }

  // The hour letter keeps its case, so "h" and "H" stay apart. A format with no hour gets "h"
  // beside a designator and "HH" without one; missing minutes or seconds get "mm" or "ss", so
  // "HH:mm" gives "HH:mm:ss".
  std::string time = hour ? letters(static_cast<char>(tokens[*hour].letter), tokens[*hour].count)
                          : std::string(designator ? "h" : "HH");
  time += ':';
  time += minute ? letters('m', tokens[*minute].count) : std::string("mm");
  time += ':';
  time += second ? letters('s', tokens[*second].count) : std::string("ss");
  if (!designator) {
    result.pattern = time;
    return result;
  }

  // Whether Qt wrote "A" or "AP", the mark is "AP", and "ap" for the lowercase forms.
  const std::string mark = tokens[*designator].letter == 'A' ? "AP" : "ap";
  std::vector<std::size_t> timeFields;
  for (const auto field : {hour, minute, second}) {
    if (field) timeFields.push_back(*field);
  }
  // A designator with no time field beside it is put after the time.
  if (timeFields.empty()) {
    result.pattern = time + " " + mark;
    return result;
  }
  const std::size_t firstField = *std::min_element(timeFields.begin(), timeFields.end());
  const std::size_t lastField = *std::max_element(timeFields.begin(), timeFields.end());
  // The designator goes before or after the time as it stands in the format. Any literal text
  // between them, even a non-blank one, becomes one blank, while "h:mm:ssAP" keeps them joined.
  if (*designator < firstField) {
    const bool gap = !literalBetween(tokens, *designator, firstField).empty();
    result.pattern = mark + (gap ? " " : "") + time;
  } else {
    const bool gap = !literalBetween(tokens, lastField, *designator).empty();
    result.pattern = time + (gap ? " " : "") + mark;
  }
  return result;
}

// The text in the 8-bit set, or `fallback` when the set cannot show it: a
// designator or a separator of question marks helps nobody.
std::string windows1252Or(const QString& text, const std::string& fallback) {
  const std::u32string codes = text.toStdU32String();
  const std::string converted = windows1252Of(codes);
  const auto marks = [](auto first, auto last) { return std::count(first, last, '?'); };
  // Comparing the number of "?" before and after conversion tells a "?" of the text itself from
  // one made for a missing character. An empty result, such as an empty designator, also falls
  // back.
  if (converted.empty() || marks(converted.begin(), converted.end()) != marks(codes.begin(), codes.end())) {
    return fallback;
  }
  return converted;
}

LocaleSettings localeSettingsOf(const QLocale& locale) {
  LocaleSettings settings;
  // The patterns and separators always come from the conversions. Designators, the decimal
  // separator and the names keep LocaleSettings' own values as fallbacks when Qt's text does not
  // fit the set.
  const RegionalFormat date = shortDateFormatFromQt(locale.dateFormat(QLocale::ShortFormat).toStdString());
  const RegionalFormat time = longTimeFormatFromQt(locale.timeFormat(QLocale::LongFormat).toStdString());
  settings.shortDateFormat = date.pattern;
  settings.dateSeparator = date.separator;
  settings.longTimeFormat = time.pattern;
  settings.timeSeparator = time.separator;
  settings.amDesignator = windows1252Or(locale.amText(), settings.amDesignator);
  settings.pmDesignator = windows1252Or(locale.pmText(), settings.pmDesignator);
  settings.decimalSeparator = windows1252Or(locale.decimalPoint(), settings.decimalSeparator);
  for (int month = 1; month <= 12; ++month) {
    // Qt numbers the months from 1, the arrays from 0.
    auto& shortName = settings.shortMonthNames[static_cast<std::size_t>(month - 1)];
    auto& longName = settings.longMonthNames[static_cast<std::size_t>(month - 1)];
    shortName = windows1252Or(locale.monthName(month, QLocale::ShortFormat), shortName);
    longName = windows1252Or(locale.monthName(month, QLocale::LongFormat), longName);
  }
  for (int day = 0; day < 7; ++day) {
    // Qt counts the weekdays from Monday = 1 to Sunday = 7.
    const int qtDay = day == 0 ? 7 : day;
    auto& shortName = settings.shortDayNames[static_cast<std::size_t>(day)];
    auto& longName = settings.longDayNames[static_cast<std::size_t>(day)];
    shortName = windows1252Or(locale.dayName(qtDay, QLocale::ShortFormat), shortName);
    longName = windows1252Or(locale.dayName(qtDay, QLocale::LongFormat), longName);
  }
  return settings;
}

LocaleSettings systemLocaleSettings() { return localeSettingsOf(QLocale::system()); }

}  // namespace krvl2
