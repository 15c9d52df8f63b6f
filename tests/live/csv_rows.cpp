// SPDX-License-Identifier: GPL-3.0-or-later
#include "csv_rows.h"

namespace krvl2::testing {

std::vector<std::string> csvRows(const std::string& out) {
  std::vector<std::string> rows;
  std::size_t start = out.find("\r\n");
  while (start != std::string::npos) {
    const auto end = out.find("\r\n", start + 2);
    if (end == std::string::npos) break;
    rows.push_back(out.substr(start + 2, end - start - 2));
    start = end;
  }
  return rows;
}

}  // namespace krvl2::testing
