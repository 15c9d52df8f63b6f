// SPDX-License-Identifier: GPL-3.0-or-later
// What the archive's tests build their cases from: captures of beacons heard
// at given times, and krvl2-dump's CSV of an archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/capture_builder.h"

namespace krvl2::testing {

struct Heard {
  Bytes frame;
  std::optional<std::uint64_t> millis;  // no time-stamp record when missing
};

// A capture of beacons, each after its time-stamp record; a beacon without a
// time must come after all that have one, since records pair by position.
std::string writeCapture(const std::string& path, const std::vector<Heard>& heard);

std::string withoutBlanks(std::string text);

// The CSV's rows (header first), each row as its fields.
std::vector<std::vector<std::string>> csvOf(const std::vector<std::string>& arguments);

// The place of the column `name` in the CSV's header.
std::size_t column(const std::vector<std::vector<std::string>>& csv, const std::string& name);

}  // namespace krvl2::testing
