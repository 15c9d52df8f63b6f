// SPDX-License-Identifier: GPL-3.0-or-later
// The table's rows against a plain statement of where cells go: each cell
// escaped, as wide as its characters on the screen, at its column's edge when
// the cells before it leave room and one blank after them when they do not.
// The table lays out the usual row of printable cells in one quick pass and
// the rest cell by cell; on any cells, fitting or not, printable or not, the
// row must be this one.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "formats/table_layout.h"
#include "formats/visible_text.h"

namespace krvl2::formats {
namespace {

std::string rowByTheRule(const std::vector<TableColumn>& columns, const std::vector<std::string>& cells) {
  std::string row;
  std::size_t edge = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string text = visibleText(cells[i]);
    std::size_t width = 0;
    for (const char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    const std::size_t start = edge + (i == 0 ? 0 : columns[i].gap);
    edge = start + columns[i].width;
    if (width == 0) continue;
    // The width of the row so far, on the screen.
    std::size_t used = 0;
    for (const char c : row) used += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    std::size_t at = used == 0 ? start : std::max(start, used + 1);
    if (columns[i].alignRight && at + width < edge) at = edge - width;
    row += std::string(at - used, ' ') + text;
  }
  return row + "\n";
}

std::string randomCell(std::mt19937& random, std::size_t width) {
  static const std::vector<std::string> pieces = {"7", "42", "-0.5", "safe", "\xC2\xB0" "C", "\xE5\x8D\x88", "\x1B",
                                                  "\x7F", "\x9B", "\xA0", "\xC2\x85", ",", "nominal"};
  switch (random() % 5) {
    case 0:
      return "";
    case 1:
    case 2: {
      // Printable, mostly fitting its column.
      std::string cell(random() % (width + 2), 'x');
      for (char& c : cell) c = static_cast<char>(0x20 + random() % 0x5F);
      return cell;
    }
    default: {
      std::string cell;
      for (auto n = random() % 4; n > 0; --n) cell += pieces[random() % pieces.size()];
      return cell;
    }
  }
}

TEST(TableLayout, PutsEveryCellWhereTheRuleSays) {
  std::mt19937 random(1319);
  for (int table = 0; table < 300; ++table) {
    std::vector<TableColumn> columns(1 + random() % 18);
    for (TableColumn& column : columns) column = {"", "", random() % 9, random() % 3 != 0, 1 + random() % 2};
    TableLayout layout(columns);
    RowBuffer line;
    for (int row = 0; row < 100; ++row) {
      if (row == 50) {
        // A stream's number column widens.
        columns[0].width += 2;
        layout.setWidth(0, columns[0].width);
      }
      std::vector<std::string> cells;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        cells.push_back(random() % 4 == 0 ? randomCell(random, columns[i].width)
                                          : std::string(std::min<std::size_t>(columns[i].width, random() % 6), '9'));
      }
      // Fewer cells than columns leave the last ones empty.
      if (random() % 10 == 0) cells.resize(random() % cells.size());
      const std::vector<std::string_view> views(cells.begin(), cells.end());
      ASSERT_EQ(layout.row(views, line), rowByTheRule(columns, cells)) << table << " " << row;
    }
  }
}

}  // namespace
}  // namespace krvl2::formats
