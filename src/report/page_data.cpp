// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/page_data.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "beacon/calendar.h"
#include "capture/failure.h"
#include "report/page_text.h"

namespace krvl2::report {

namespace {

// The characters of the codes: those a JSON string holds as they are, but
// "<", so that nothing in them can end the <script> element around the data.
const std::string& codeAlphabet() {
  // Built once, on the first call: "!" and then 0x23 to 0x7E without "<" and the backslash, 91
  // characters in all, so the codes are in base 91. Starting at 0x23 leaves out the space and the
  // double quote.
  static const std::string alphabet = [] {
    std::string characters = "!";
    for (char c = 0x23; c <= 0x7E; ++c) {
      if (c != '<' && c != '\\') characters += c;
    }
    return characters;
  }();
  return alphabet;
}

// The characters a code takes for `entries` entries: none when there is one.
int codeWidth(std::size_t entries) {
  const std::size_t base = codeAlphabet().size();
  int width = 0;
  // Counts the base-91 digits that codes 0 to entries-1 need, as reach runs 1, 91, 8281: 0 or 1
  // entries take width 0, 2 to 91 take 1, and 92 to 8281 take 2.
  for (std::size_t reach = 1; reach < entries; reach *= base) ++width;
  return width;
}

// Codes wait in their temporary files as 32-bit numbers until the number of
// entries, and with it their width, is known.
constexpr std::size_t kCodeBuffer = 64 * 1024;

// No entry: a status word that a beacon does not have.
constexpr std::uint32_t kNoValue = 0xFFFFFFFF;

// The latest year whose ISO 8601 text the page writes with four digits.
constexpr std::int64_t kYear10000Ms = 253402300800000;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes from `first` to `last` (from 1; 0 for the end) of a frame's hex
// text, as a text of the same form; empty past the frame's end.
std::string_view segmentOf(std::string_view hex, int first, int last) {
  // Each byte takes three characters, two digits and a blank, so byte n starts at 3(n-1) and byte
  // `last` ends before 3*last-1. For "86 A2 40", bytes 2 to 3 give "A2 40", and byte 4 would start
  // at 9, past the size 8, so the result is empty. An end past the text is cut to its size.
  const std::size_t start = 3 * static_cast<std::size_t>(first - 1);
  if (start >= hex.size()) return {};
  const std::size_t end = last == 0 ? hex.size() : std::min(hex.size(), 3 * static_cast<std::size_t>(last) - 1);
  return hex.substr(start, end - start);
}

// The four bytes of the on-board clock as the frame holds them.
std::string clockBytes(std::int64_t seconds) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Writes the low 32 bits of `seconds`, most significant byte first, as capital hex digits with a
  // blank between bytes: 0x5C2B3A40 gives "5C 2B 3A 40". Clock bytes in the frame that differ from
  // this text, lowercase digits included, do not match in add().
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!text.empty()) text += ' ';
    const auto byte = static_cast<unsigned>(seconds >> shift) & 0xFF;
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// Values form one comma-separated list in the spool: only the first has no comma before it, and a
// missing value is written as null.
void appendNumberTo(Spool& spool, bool first, std::optional<std::int64_t> value) {
  std::string text = first ? "" : ",";
  text += value ? std::to_string(*value) : "null";
  spool.append(text);
}

}  // namespace

std::optional<std::string> pageIsoText(std::int64_t unixMillis, bool withMilliseconds) {
  // Times before 1970, or from the start of year 10000 on, give nothing, so comparing the result
  // with the CSV's text finds them unequal and the text is kept.
  if (unixMillis < 0 || unixMillis >= kYear10000Ms) return std::nullopt;
  return isoUtcText(unixMillis, withMilliseconds);
}

// A column of the data as codes into a list of distinct entries.
class PageData::CodedColumn {
 public:
  // pending_ is reserved for kPendingCodes, 16384 codes, so push() fills it without reallocating
  // between flushes.
  CodedColumn() : codes_(kCodeBuffer) { pending_.reserve(kPendingCodes); }

  // The code of the entry of `key`; `isNew` when the caller must give the
  // entry's JSON next, with entry(). Beacons in a row often share a part,
  // so the last key is tried first.
  std::uint32_t find(std::uint64_t key, bool& isNew) {
    if (hasLastNumber_ && key == lastNumber_) {
      isNew = false;
      return lastCode_;
    }
    // A new key gets the next free code, entries_.size(), which is the index that the caller's
    // entry() then fills. That entry must be given before another new key is looked up, or two
    // keys get the same code.
    const auto [at, added] = numbers_.try_emplace(key, static_cast<std::uint32_t>(entries_.size()));
    isNew = added;
    hasLastText_ = false;
    hasLastNumber_ = true;
    lastNumber_ = key;
    lastCode_ = at->second;
    return at->second;
  }
  std::uint32_t find(std::string_view key, bool& isNew) {
    // Number and text lookups share lastCode_, so each kind forgets the other's last key;
    // otherwise a number equal to a stale lastNumber_ would get a text's code.
    hasLastNumber_ = false;
    if (hasLastText_ && key == lastText_) {
      isNew = false;
      return lastCode_;
    }
    const auto [at, added] = texts_.try_emplace(std::string(key), static_cast<std::uint32_t>(entries_.size()));
    isNew = added;
    hasLastText_ = true;
    lastText_ = key;
    lastCode_ = at->second;
    return at->second;
  }
  void entry(std::string json) { entries_.push_back(std::move(json)); }
  std::size_t entries() const { return entries_.size(); }

  // Codes go to the spool 16384 at a time, as 4-byte numbers in the machine's byte order.
  void push(std::uint32_t code) {
    pending_.push_back(code);
    if (pending_.size() == kPendingCodes) flush();
  }

  // {"width":2,"entries":[...],"codes":"..."}
  void writeJson(const std::function<void(std::string_view)>& out) {
    // Flushes first, so that codes still pending reach the spool. Entries are joined as given, so
    // each must already be JSON. Codes are written only when width is above 0; with one entry,
    // every code is 0.
    flush();
    const int width = codeWidth(entries_.size());
    std::string head = "{\"width\":" + std::to_string(width) + ",\"entries\":[";
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      if (e > 0) head += ',';
      head += entries_[e];
    }
    head += "],\"codes\":\"";
    out(head);
    if (width > 0) {
      const std::string& alphabet = codeAlphabet();
      const auto base = static_cast<std::uint32_t>(alphabet.size());
      std::string text;
      char pending[4];
      std::size_t held = 0;
      const auto write = [&](std::uint32_t code) {
        char digits[8];
        // Writes `width` base-91 digits, most significant first, with "!" for a zero digit: at
        // width 2, code 100 gives alphabet[1] then alphabet[9], "#+".
        for (int k = width - 1; k >= 0; --k) {
          digits[k] = alphabet[code % base];
          code /= base;
        }
        text.append(digits, static_cast<std::size_t>(width));
      };
      // The spool comes back in pieces whose edges need not fall between codes. Up to three bytes
      // of a cut code wait in `pending` until the next piece completes them, and each piece's
      // digits are sent before the next piece is read.
      codes_.readBack([&](std::string_view piece) {
        text.clear();
        std::size_t at = 0;
        // A code that the last piece cut.
        while (held > 0 && at < piece.size()) {
          pending[held++] = piece[at++];
          if (held == 4) {
            std::uint32_t code = 0;
            std::memcpy(&code, pending, 4);
            write(code);
            held = 0;
          }
        }
        for (; at + 4 <= piece.size(); at += 4) {
          std::uint32_t code = 0;
          std::memcpy(&code, piece.data() + at, 4);
          write(code);
        }
        for (; at < piece.size(); ++at) pending[held++] = piece[at];
        out(text);
      });
    }
    out("\"}");
  }

 private:
  static constexpr std::size_t kPendingCodes = kCodeBuffer / 4;

  void flush() {
    // Appends the raw bytes of the pending codes, four per code, which the memcpy reads in
    // writeJson turn back into codes on the same machine.
    codes_.append(std::string_view(reinterpret_cast<const char*>(pending_.data()), pending_.size() * 4));
    pending_.clear();
  }

  std::unordered_map<std::uint64_t, std::uint32_t> numbers_;
  std::unordered_map<std::string, std::uint32_t> texts_;
  std::vector<std::string> entries_;
  std::vector<std::uint32_t> pending_;
  Spool codes_;
  bool hasLastNumber_ = false;
  std::uint64_t lastNumber_ = 0;
  bool hasLastText_ = false;
  std::string lastText_;
  std::uint32_t lastCode_ = 0;
};

// A stretch of the frame's bytes: a field, or the bytes between fields.
struct PageData::Part {
  int firstByte = 1;
  int lastByte = 0;  // 0: to the frame's end
  int field = -1;    // the field it is, or -1
  int reading = -1;  // the field's number among the readings, or -1
  bool clock = false;  // the on-board clock: its bytes follow from its time
  // Each part has its own column. Values, texts and outside each grow by one exactly when an entry
  // is added, so all three are indexed by that column's codes.
  std::unique_ptr<CodedColumn> column;
  // By entry: the value (readings and the sequence number), its text, and
  // the bit of the reading where the value is outside its limits.
  std::vector<std::optional<ExactDecimal>> values;
  std::vector<std::string> texts;
  std::vector<std::uint32_t> outside;
};

PageData::PageData(std::vector<FieldColumn> fields, ReadingLimits limits, bool withStations)
    : fields_(std::move(fields)),
      sourceColumn_(std::make_unique<CodedColumn>()),
      frames_(kCodeBuffer),
      received_(kCodeBuffer),
      onBoard_(kCodeBuffer),
      exceptions_(kCodeBuffer),
      limitSettings_(std::move(limits)),
      withStations_(withStations) {
  std::vector<int> order;
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    order.push_back(static_cast<int>(f));
    if (fields_[f].role == FieldRole::Reading) {
      readingFields_.push_back(static_cast<int>(f));
    }
    if (fields_[f].role == FieldRole::StatusWord) wordFields_.push_back(static_cast<int>(f));
    if (fields_[f].role == FieldRole::Sequence) sequenceField_ = static_cast<int>(f);
    if (fields_[f].role == FieldRole::OnBoardTime) clockField_ = static_cast<int>(f);
  }
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return fields_[static_cast<std::size_t>(a)].firstByte < fields_[static_cast<std::size_t>(b)].firstByte; });
  const auto addPart = [&](int first, int last, int field) {
    Part part;
    part.firstByte = first;
    part.lastByte = last;
    part.field = field;
    if (field >= 0) {
      const auto& column = fields_[static_cast<std::size_t>(field)];
      part.clock = column.role == FieldRole::OnBoardTime;
      const auto reading = std::find(readingFields_.begin(), readingFields_.end(), field);
      if (reading != readingFields_.end()) part.reading = static_cast<int>(reading - readingFields_.begin());
    }
    part.column = std::make_unique<CodedColumn>();
    parts_.push_back(std::move(part));
  };
  // `next` is the first byte not yet covered. A gap before a field becomes a part with field -1,
  // and the last part runs from `next` to the frame's end: fields at bytes 3-4 and 7 give parts
  // 1-2, 3-4, 5-6, 7 and 8 onward.
  int next = 1;
  for (const int f : order) {
    const FieldColumn& column = fields_[static_cast<std::size_t>(f)];
    if (column.firstByte > next) addPart(next, column.firstByte - 1, -1);
    addPart(column.firstByte, column.firstByte + column.size - 1, f);
    next = column.firstByte + column.size;
  }
  addPart(next, 0, -1);

  // Each reading gets one extreme, one tally and one limit bit. The limits column exists only when
  // some limit is set, and the heard column only for an archive.
  extremes_ = ReadingExtremes(readingFields_.size());
  limitsTally_.outside.assign(readingFields_.size(), 0);
  if (!limitSettings_.empty()) limitsColumn_ = std::make_unique<CodedColumn>();
  if (withStations_) heardColumn_ = std::make_unique<CodedColumn>();
}

PageData::~PageData() = default;

std::vector<std::string> PageData::readingNames() const {
  std::vector<std::string> names;
  for (const int f : readingFields_) names.push_back(fields_[static_cast<std::size_t>(f)].name);
  return names;
}

void PageData::exception(std::int64_t row, std::size_t column, std::string_view text) {
  // Each exception is [row, column, "text"], with a comma before all but the first, so the spool
  // reads back as the body of a JSON array. Column counts the CSV's columns from 0.
  std::string json = exceptionCount_++ == 0 ? "[" : ",[";
  json += std::to_string(row) + "," + std::to_string(column) + ",";
  appendJsonString(json, text);
  json += "]";
  exceptions_.append(json);
}

void PageData::add(const BeaconValues& beacon) {
  const std::int64_t row = rows_++;
  const bool first = row == 0;

  bool isNew = false;
  const std::uint32_t source = sourceColumn_->find(static_cast<std::uint64_t>(beacon.source), isNew);
  if (isNew) sourceColumn_->entry(std::to_string(beacon.source));
  sourceColumn_->push(source);

  // Frames are kept as steps from the previous beacon's frame, the first one from 0: frames 5, 6
  // and 9 give "5,1,3".
  appendNumberTo(frames_, first, beacon.frame - lastFrame_);
  lastFrame_ = beacon.frame;

  // The CSV's columns: capture, frame, rx_time_utc, the fields, hex.
  constexpr std::size_t kReceivedColumn = 2;
  const std::size_t firstFieldColumn = 3;
  // A reception time is a step from the last one present; a missing time is written as null and
  // leaves lastReceived_ alone. The CSV's text is kept as an exception whenever it differs from
  // what the page would write.
  if (beacon.receivedMs) {
    appendNumberTo(received_, first, *beacon.receivedMs - lastReceived_.value_or(0));
    lastReceived_ = beacon.receivedMs;
    if (pageIsoText(*beacon.receivedMs, true) != beacon.receivedText) exception(row, kReceivedColumn, beacon.receivedText);
  } else {
    appendNumberTo(received_, first, std::nullopt);
    if (!beacon.receivedText.empty()) exception(row, kReceivedColumn, beacon.receivedText);
  }
  if (beacon.onBoardSeconds) {
    appendNumberTo(onBoard_, first, *beacon.onBoardSeconds - lastOnBoard_.value_or(0));
    lastOnBoard_ = beacon.onBoardSeconds;
  } else {
    appendNumberTo(onBoard_, first, std::nullopt);
  }
  if (clockField_ >= 0) {
    const auto& text = beacon.texts[static_cast<std::size_t>(clockField_)];
    // The clock field is checked against the text made from onBoardSeconds without milliseconds. A
    // field that is empty while the time exists, or the reverse, also differs and is kept, an
    // empty field as an empty text.
    const auto derived = beacon.onBoardSeconds ? pageIsoText(*beacon.onBoardSeconds * 1000, false) : std::nullopt;
    if (derived != text) exception(row, firstFieldColumn + static_cast<std::size_t>(clockField_), text.value_or(""));
  }

  // Drawn at the reception time, else at the satellite's own.
  const bool drawn = beacon.receivedMs || beacon.onBoardSeconds;
  // A beacon with neither time gets drawnAt 0 but is not drawn: it adds no extremes and no event.
  const std::int64_t drawnAt = beacon.receivedMs ? *beacon.receivedMs : beacon.onBoardSeconds.value_or(0) * 1000;
  std::uint32_t outsideLimits = 0;
  std::optional<int> sequence;
  const std::size_t wordsAt = wordCodes_.size();
  // Each row holds one slot per status word, starting at row times the number of words; a slot
  // stays kNoValue unless a present text sets it.
  wordCodes_.resize(wordsAt + wordFields_.size(), kNoValue);
  bool nominal = false;
  for (Part& part : parts_) {
    const std::string_view segment = segmentOf(beacon.hex, part.firstByte, part.lastByte);
    // A matching clock takes the shared entry under key 0, written as null, and pushes empty
    // value, text and outside slots, so the parallel vectors stay in step with the codes.
    if (part.clock && beacon.onBoardSeconds && segment == clockBytes(*beacon.onBoardSeconds)) {
      // The bytes follow from the time, which the data carry already.
      const std::uint32_t code = part.column->find(std::uint64_t{0}, isNew);
      if (isNew) {
        part.column->entry("null");
        part.values.emplace_back();
        part.texts.emplace_back();
        part.outside.push_back(0);
      }
      part.column->push(code);
      continue;
    }
    // Only a field other than the clock has a text; a clock whose bytes did not match is kept like
    // a gap, as its segment alone.
    const std::optional<std::string>* text =
        part.field >= 0 && !part.clock ? &beacon.texts[static_cast<std::size_t>(part.field)] : nullptr;
    const bool outOfRange = part.field >= 0 && (beacon.outOfRange >> part.field & 1) != 0;
    // An entry is the segment and whether it has a value: a field's text
    // follows from its bytes. Short segments make a number, longer ones a text.
    const int flags = (text && text->has_value() ? 1 : 0) | (outOfRange ? 2 : 0);
    std::uint32_t code = 0;
    // Up to six bytes (17 characters) fit a number: the bytes big-endian in the low 48 bits, the
    // byte count in bits 48-51 and the flags in bits 52-53. The count keeps "00 1F" apart from
    // "1F". "1F 77" with a text gives 0x1F77, a count of 2 and flags 1.
    if (segment.size() <= 17) {
      std::uint64_t key = 0;
      for (std::size_t k = 0; k < segment.size(); k += 3) {
        key = key << 8 | static_cast<std::uint64_t>(hexValue(segment[k]) << 4 | hexValue(segment[k + 1]));
      }
      key |= static_cast<std::uint64_t>((segment.size() + 1) / 3) << 48 | static_cast<std::uint64_t>(flags) << 52;
      // Bit 63 tells these apart from the clock's entry 0.
      code = part.column->find(key | std::uint64_t{1} << 63, isNew);
    } else {
      key_.assign(segment);
      key_ += static_cast<char>('0' + flags);
      code = part.column->find(key_, isNew);
    }
    if (isNew) {
      std::string json;
      // A gap or an unmatched clock is only its segment's JSON string. A field is [segment, text
      // or null], with a trailing 1 when its value is out of range.
      if (part.field < 0 || part.clock) {
        appendJsonString(json, segment);
      } else {
        json = "[";
        appendJsonString(json, segment);
        json += ',';
        if (text->has_value()) {
          appendJsonString(json, **text);
        } else {
          json += "null";
        }
        if (outOfRange) json += ",1";
        json += ']';
      }
      part.column->entry(json);
      std::optional<ExactDecimal> value;
      std::uint32_t outside = 0;
      // Values are parsed only for readings and the sequence field. The part.field >= 0 test keeps
      // a gap's -1 from matching a sequenceField_ of -1. A text that fromText throws on leaves the
      // entry without a value.
      if ((part.reading >= 0 || part.field == sequenceField_) && part.field >= 0 && text && text->has_value()) {
        try {
          value = ExactDecimal::fromText(**text);
        } catch (const std::exception&) {
          value.reset();
        }
        // An entry outside its reading's limit carries bit `reading`, and a beacon's bits are ORed
        // together below.
        if (value && part.reading >= 0) {
          const ReadingLimit* limit = limitSettings_.of(fields_[static_cast<std::size_t>(part.field)].name);
          if (limit && limit->outside(*value)) outside = std::uint32_t{1} << part.reading;
        }
      }
      part.values.push_back(value);
      part.texts.push_back(text && text->has_value() ? **text : std::string());
      part.outside.push_back(outside);
    }
    part.column->push(code);
    // The mode and status-word slots are set only from a present text, and a later Mode field
    // replaces the result of an earlier one.
    if (part.field >= 0 && text && text->has_value()) {
      const FieldRole role = fields_[static_cast<std::size_t>(part.field)].role;
      if (role == FieldRole::Mode) nominal = **text == "nominal";
      if (role == FieldRole::StatusWord) {
        const auto word = std::find(wordFields_.begin(), wordFields_.end(), part.field) - wordFields_.begin();
        wordCodes_[wordsAt + static_cast<std::size_t>(word)] = code;
      }
    }
    const auto& value = part.values[code];
    if (part.field == sequenceField_ && value && value->scale() == 0) sequence = static_cast<int>(value->units());
    if (part.reading >= 0 && value) {
      outsideLimits |= part.outside[code];
      if (drawn) {
        extremes_.add(static_cast<std::size_t>(part.reading), *value, part.texts[code], drawnAt,
                      !beacon.receivedMs, row);
      }
    }
  }

  nominalRows_.push_back(nominal);
  if (limitsColumn_) {
    // The limits column codes the beacon's bitmask itself, with the mask's decimal text as its
    // entry. A beacon outside any limit counts once in beaconsOutside and once for each reading it
    // breaks.
    const std::uint32_t code = limitsColumn_->find(std::uint64_t{outsideLimits}, isNew);
    if (isNew) limitsColumn_->entry(std::to_string(outsideLimits));
    limitsColumn_->push(code);
    if (outsideLimits != 0) {
      ++limitsTally_.beaconsOutside;
      for (std::size_t r = 0; r < readingFields_.size(); ++r) {
        if ((outsideLimits >> r & 1) != 0) ++limitsTally_.outside[r];
      }
    }
  }
  if (heardColumn_) {
    key_.clear();
    // Stations are keyed as "3,7," in heardBy's order. The entry drops the last comma, giving
    // [3,7], and no station gives [].
    for (const StationReception& reception : beacon.heardBy) key_ += std::to_string(reception.station) + ",";
    const std::uint32_t code = heardColumn_->find(key_, isNew);
    if (isNew) heardColumn_->entry("[" + key_.substr(0, key_.empty() ? 0 : key_.size() - 1) + "]");
    heardColumn_->push(code);
    stations_.add(beacon.source, beacon.heardBy);
  }
  if (drawn) events_.add(drawnAt, row, sequence, beacon.onBoardSeconds);
}

BeaconEvents PageData::events() const { return events_.find(); }

StatusChanges PageData::statusChanges() const {
  const std::vector<std::int64_t> rows = events_.rowsInTimeOrder();
  StatusChanges changes;
  const std::size_t words = wordFields_.size();
  for (std::size_t w = 0; w < words; ++w) {
    std::int64_t count = 0;
    std::uint32_t previous = kNoValue;
    // Rows without the word are skipped, so codes A, none, A, B count one change. A code stands
    // for a whole entry, so the same bytes with another text or range flag also count as a change.
    for (const std::int64_t row : rows) {
      const std::uint32_t code = wordCodes_[static_cast<std::size_t>(row) * words + w];
      if (code == kNoValue) continue;
      if (previous != kNoValue && code != previous) ++count;
      previous = code;
    }
    changes.words.emplace_back(fields_[static_cast<std::size_t>(wordFields_[w])].name, count);
  }
  bool previousNominal = false;
  // A stretch starts at each nominal row that follows a non-nominal row or comes first: nominal,
  // nominal, safe, nominal give 2 stretches and 3 beacons, counted in time order.
  for (const std::int64_t row : rows) {
    const bool nominal = nominalRows_[static_cast<std::size_t>(row)];
    if (nominal && !previousNominal) ++changes.nominalStretches;
    if (nominal) ++changes.nominalBeacons;
    previousNominal = nominal;
  }
  return changes;
}

void PageData::writeJson(const std::vector<std::string>& sources, const BeaconEvents& events,
                         const std::function<void(std::string_view)>& out) {
  std::string head = "{\"count\":" + std::to_string(rows_) + ",\n\"alphabet\":";
  appendJsonString(head, codeAlphabet());
  head += ",\n\"passGapMs\":" + std::to_string(kPassGapMs) + ",\n\"sources\":[";
  for (std::size_t s = 0; s < sources.size(); ++s) {
    if (s > 0) head += ',';
    appendJsonString(head, sources[s]);
  }
  // Indexed by FieldRole's values, so this order must follow the enum's.
  static const char* const kRoles[] = {"time", "mode", "sequence", "reading", "word"};
  head += "],\n\"fields\":[";
  for (std::size_t f = 0; f < fields_.size(); ++f) {
    if (f > 0) head += ',';
    head += "{\"name\":";
    appendJsonString(head, fields_[f].name);
    head += ",\"role\":\"";
    head += kRoles[static_cast<int>(fields_[f].role)];
    head += "\"}";
  }
  head += "],\n\"capture\":";
  out(head);
  // Each column's writeJson flushes its pending codes before reading back its spool, so every code
  // pushed so far is written.
  sourceColumn_->writeJson(out);
  out(",\n\"frame\":[");
  frames_.readBack(out);
  out("],\n\"rx\":[");
  received_.readBack(out);
  out("],\n\"obc\":[");
  onBoard_.readBack(out);
  out("],\n\"exceptions\":[");
  exceptions_.readBack(out);
  out("],\n\"parts\":[");
  for (std::size_t p = 0; p < parts_.size(); ++p) {
    out(p == 0 ? "\n" : ",\n");
    out("{\"field\":" + std::to_string(parts_[p].field) + ",\"clock\":" + (parts_[p].clock ? "true" : "false") +
        ",\"column\":");
    parts_[p].column->writeJson(out);
    out("}");
  }
  out("]");

  std::string tail = ",\n\"events\":[";
  for (std::size_t e = 0; e < events.list.size(); ++e) {
    const BeaconEvent& event = events.list[e];
    if (e > 0) tail += ',';
    // An event is [row, before, 0 for Lost else 1, lost, clockBack, sequenceBack]. The text is
    // sent each time it grows past kCodeBuffer, which keeps its size bounded.
    tail += "[" + std::to_string(event.row) + "," + std::to_string(event.before) + "," +
            (event.kind == BeaconEvent::Kind::Lost ? "0" : "1") + "," + std::to_string(event.lost) + "," +
            (event.clockBack ? "1" : "0") + "," + (event.sequenceBack ? "1" : "0") + "]";
    if (tail.size() > kCodeBuffer) {
      out(tail);
      tail.clear();
    }
  }
  tail += "]";
  out(tail);

  if (limitsColumn_) {
    std::string limits = ",\n\"limits\":{\"ranges\":[";
    for (std::size_t r = 0; r < readingFields_.size(); ++r) {
      if (r > 0) limits += ',';
      // A reading without a limit gets null, so ranges and readings line up by reading number.
      const ReadingLimit* limit = limitSettings_.of(fields_[static_cast<std::size_t>(readingFields_[r])].name);
      if (limit) {
        limits += "[";
        appendJsonString(limits, limit->lowText);
        limits += ",";
        appendJsonString(limits, limit->highText);
        limits += "]";
      } else {
        limits += "null";
      }
    }
    limits += "],\"readings\":[";
    for (std::size_t r = 0; r < readingFields_.size(); ++r) {
      if (r > 0) limits += ',';
      appendJsonString(limits, fields_[static_cast<std::size_t>(readingFields_[r])].name);
    }
    limits += "],\"column\":";
    out(limits);
    limitsColumn_->writeJson(out);
    out("}");
  }
  if (heardColumn_) {
    std::string stations = ",\n\"stations\":{\"heard\":[";
    for (int s = 0; s < static_cast<int>(sources.size()); ++s) {
      stations += (s > 0 ? "," : "") + std::to_string(stations_.heard(s));
    }
    stations += "],\"first\":[";
    for (int s = 0; s < static_cast<int>(sources.size()); ++s) {
      stations += (s > 0 ? "," : "") + std::to_string(stations_.first(s));
    }
    stations += "],\"days\":[";
    bool firstDay = true;
    // Each day is written as [day,[station,count,station,count,...]], with the pairs flattened.
    for (const auto& [day, counts] : stations_.days()) {
      stations += firstDay ? "[" : ",[";
      firstDay = false;
      stations += std::to_string(day) + ",[";
      bool firstCount = true;
      for (const auto& [station, count] : counts) {
        stations += (firstCount ? "" : ",") + std::to_string(station) + "," + std::to_string(count);
        firstCount = false;
      }
      stations += "]]";
    }
    stations += "],\"heardBy\":";
    out(stations);
    heardColumn_->writeJson(out);
    out("}");
  }
  out("}");
}

}  // namespace krvl2::report
