// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump's formats on any capture: CSV reads back with one width
// (RFC 4180), every JSON line parses as a flat object with the same frames,
// the table and panel, which go to a terminal, hold no raw control character
// (the capture's own bytes shown as escapes), and the HTML report's scripts
// are only its own, whatever text the capture brings.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/dump.h"
#include "fuzz_support.h"
#include "strict_readers.h"

namespace krvl2::fuzz {
namespace {

struct Run {
  int status;
  std::string out;
  std::string err;
};

Run dump(const std::string& format, const std::string& capture) {
  static MemoryFile out("");
  static MemoryFile err("");
  out.refill("");
  err.refill("");
  const int status = cli::runDump({"--format", format, "--date-format", "yyyy-MM-dd", capture}, out.descriptor(),
                                  err.descriptor());
  return {status, out.content(), err.content()};
}

// A control character other than the line feed that ends each line: a code
// below 0x20, 0x7F, U+0080..U+009F, or a byte 0x80..0x9F outside a
// well-formed UTF-8 sequence.
KRVL2_CHECK_CODE bool holdsRawControl(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if ((byte < 0x20 && byte != '\n') || byte == 0x7F) return true;
      ++i;
      continue;
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    bool wellFormed = length > 0 && byte <= 0xF4 && i + length <= text.size();
    char32_t code = byte & (0x7F >> length);
    for (std::size_t k = 1; wellFormed && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      wellFormed = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    if (!wellFormed) {
      if (byte < 0xA0) return true;
      ++i;
      continue;
    }
    if (code >= 0x80 && code < 0xA0) return true;
    i += length;
  }
  return false;
}

}  // namespace
}  // namespace krvl2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krvl2::fuzz;
  static MemoryFile capture("");
  capture.refill({reinterpret_cast<const char*>(data), size});

  const Run csv = dump("csv", capture.path());
  std::vector<std::vector<std::string>> rows;
  try {
    rows = krvl2::testing::readCsv(csv.out);
  } catch (const std::exception& e) {
    fail(std::string("CSV does not read back: ") + e.what());
  }
  check(!rows.empty(), "CSV without its header");
  for (const auto& row : rows) check(row.size() == rows.front().size(), "a CSV row of another width");

  const Run json = dump("json", capture.path());
  std::size_t lines = 0;
  for (std::size_t start = 0; start < json.out.size(); ++lines) {
    const auto end = json.out.find('\n', start);
    check(end != std::string::npos, "a JSON line without its end");
    try {
      const auto object = krvl2::testing::readJsonObject(json.out.substr(start, end - start));
      check(object.size() == rows.front().size(), "a JSON object with other names than the CSV columns");
    } catch (const std::exception& e) {
      fail(std::string("a JSON line does not parse: ") + e.what());
    }
    start = end + 1;
  }
  check(lines + 1 == rows.size(), "CSV and JSON give different numbers of frames");
  check(json.status == csv.status && json.err == csv.err, "CSV and JSON end differently");

  for (const char* format : {"table", "panel"}) {
    const Run run = dump(format, capture.path());
    check(!holdsRawControl(run.out), std::string(format) + ": a raw control character in the output");
    check(!holdsRawControl(run.err), std::string(format) + ": a raw control character in a message");
    // The table reads the frames as CSV does; the panel fails only where the
    // window's decode does.
    if (std::string(format) == "table") check(run.status == csv.status, "table: another exit status");
  }

  // The page is the costliest output: a quarter of the inputs get it.
  if (size % 4 == 0) {
    const Run html = dump("html", capture.path());
    check(html.status == csv.status, "html: another exit status");
    std::string lower = html.out;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (auto at = lower.find(what); at != std::string::npos; at = lower.find(what, at + 1)) ++n;
      return n;
    };
    // At most its own three (a page without beacons has fewer), each closed.
    check(count("<script") <= 3 && count("</script") == count("<script"), "html: scripts other than the page's own");
  }
  return 0;
}
