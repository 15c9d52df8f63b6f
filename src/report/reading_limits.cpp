// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/reading_limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "capture/failure.h"

namespace krvl2::report {

namespace {

// A limits file is a few lines; anything much longer is not one.
constexpr std::size_t kLongestFile = 64 * 1024;

// The count of `value` in units of 10^-scale; nothing when it does not fit
// 64 bits, when it is larger than any count that does.
std::optional<std::int64_t> unitsAtScale(const ExactDecimal& value, int scale) {
  // Multiplies by ten once for each step from the value's scale up to `scale`. A value already at
  // that scale or finer comes back unchanged. For example, 8.3 is 83 at scale 1 and 8300 at scale
  // 3.
  std::int64_t units = value.units();
  for (int s = value.scale(); s < scale; ++s) {
    // Checked before each multiplication, so the count never wraps.
    if (units > INT64_MAX / 10 || units < INT64_MIN / 10) return std::nullopt;
    units *= 10;
  }
  return units;
}

// Splits on spaces and tabs only. Runs of blanks count as one, and leading or trailing blanks give
// no empty word.
std::vector<std::string_view> wordsOf(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Names are separated by ", ", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

int compareDecimals(const ExactDecimal& a, const ExactDecimal& b) {
  // Both counts at the finer scale; only the one made finer can outgrow 64
  // bits, and then its size decides.
  const int scale = std::max(a.scale(), b.scale());
  // Example: 8.3 against 8.2999999 puts both at scale 7, so 83000000 meets 82999999 and the result
  // is 1.
  const auto x = unitsAtScale(a, scale);
  const auto y = unitsAtScale(b, scale);
  if (!x) return a.isNegative() ? -1 : 1;
  if (!y) return b.isNegative() ? 1 : -1;
  return *x < *y ? -1 : *x > *y ? 1 : 0;
}

ReadingLimits ReadingLimits::fromText(std::string_view text, const std::vector<std::string>& readings) {
  ReadingLimits limits;
  int lineNumber = 0;
  while (!text.empty()) {
    // Every line is counted, blank and comment lines too, so a message names the line as an editor
    // shows it.
    ++lineNumber;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line, with or without a newline after it, empties `text` and ends the loop, so a
    // final newline adds no empty line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // The "#" part is cut before the "\r" check, so a CRLF line with a comment loses its "\r"
    // along with the comment.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto words = wordsOf(line);
    if (words.empty()) continue;

    const auto fail = [&](const std::string& why) {
      return Failure("line " + std::to_string(lineNumber) + ": " + why);
    };
    if (words.size() != 3) {
      // `words` is not empty here, so some character is neither blank nor tab and the search finds
      // it.
      throw fail("a line gives a reading, its low value and its high value (battery_v 7.9 8.3), not '" +
                 std::string(line.substr(line.find_first_not_of(" \t"))) + "'");
    }
    const std::string reading(words[0]);
    if (std::find(readings.begin(), readings.end(), reading) == readings.end()) {
      throw fail("'" + reading + "' is not a reading; the readings are " + joined(readings));
    }
    // A reading given twice is refused, naming the line that gave it first.
    if (const ReadingLimit* earlier = limits.of(reading)) {
      throw fail(reading + " has its limits on line " + std::to_string(earlier->line) + " already");
    }
    ReadingLimit limit;
    limit.reading = reading;
    limit.line = lineNumber;
    // k 1 is the low value and k 2 the high. The file's text is kept only once it has parsed.
    for (int k = 1; k <= 2; ++k) {
      const std::string value(words[static_cast<std::size_t>(k)]);
      try {
        (k == 1 ? limit.low : limit.high) = ExactDecimal::fromText(value);
      } catch (const std::exception&) {
        throw fail("'" + value + "' is not a number such as 8.3 or -20");
      }
      (k == 1 ? limit.lowText : limit.highText) = value;
    }
    // Equal low and high values pass, and that single value is then the only one inside.
    if (compareDecimals(limit.low, limit.high) > 0) {
      throw fail("the low value " + limit.lowText + " is above the high value " + limit.highText);
    }
    limits.limits_.push_back(limit);
  }
  // A file of only blank and comment lines is refused as well.
  if (limits.empty()) throw Failure("no reading's limits in it (a line such as: battery_v 7.9 8.3)");
  return limits;
}

ReadingLimits ReadingLimits::fromFile(const std::string& path, const std::vector<std::string>& readings) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw openFailure(errno, path);
  std::string text;
  char block[4096];
  int error = 0;
  for (;;) {
    const auto got = ::read(fd, block, sizeof block);
    // A read interrupted by a signal is tried again. Any other error ends the loop and is thrown
    // after the close.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    text.append(block, static_cast<std::size_t>(got));
    // Reading stops as soon as the text passes kLongestFile, so a huge file is not read whole. A
    // file of exactly 64 KB is accepted.
    if (text.size() > kLongestFile) break;
  }
  ::close(fd);
  if (error != 0) throw ioFailure(error);
  if (text.size() > kLongestFile) throw Failure("longer than a limits file can be (64 KB)");
  return fromText(text, readings);
}

// A linear search in the file's order. fromText keeps each reading at most once.
const ReadingLimit* ReadingLimits::of(std::string_view reading) const {
  for (const ReadingLimit& limit : limits_) {
    if (limit.reading == reading) return &limit;
  }
  return nullptr;
}

}  // namespace krvl2::report
