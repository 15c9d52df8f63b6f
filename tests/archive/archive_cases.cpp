// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive_cases.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "run_dump.h"
#include "strict_readers.h"

namespace krvl2::testing {

std::string writeCapture(const std::string& path, const std::vector<Heard>& heard) {
  CaptureBuilder capture;
  for (const Heard& h : heard) {
    if (h.millis) capture.timestamp(*h.millis);
    capture.frame(h.frame);
  }
  capture.writeTo(path);
  return path;
}

std::string withoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

std::vector<std::vector<std::string>> csvOf(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {"--format", "csv"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const DumpRun run = runDump(all);
  EXPECT_EQ(run.err, "");
  return readCsv(run.out);
}

std::size_t column(const std::vector<std::vector<std::string>>& csv, const std::string& name) {
  const auto& header = csv.at(0);
  return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
}

}  // namespace krvl2::testing
