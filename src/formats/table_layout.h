// SPDX-License-Identifier: GPL-3.0-or-later
// The table's columns, and where the cells of a row go in them.
//
// A cell ends at its column's right edge (a left-aligned one starts at its
// column's start) when the cells before it leave room; a longer one pushes
// on, one blank after the cell before it, and the columns after it take up
// the slack. An empty cell writes nothing, so a row ends with its last cell.
// A cell is as wide as its characters on the screen, and a control character
// in it is shown as an escape (visibleText), so that a capture's text-form
// reception time cannot steer the terminal.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/row_buffer.h"

namespace krvl2::formats {

struct TableColumn {
  std::string top;     // name
  std::string bottom;  // unit
  std::size_t width;
  bool alignRight;
  std::size_t gap;  // blanks before the column
};

class TableLayout {
 public:
  explicit TableLayout(std::vector<TableColumn> columns);

  const std::vector<TableColumn>& columns() const { return columns_; }
  void setWidth(std::size_t column, std::size_t width);

  // The row of `cells`, one for each column from the first, and its line end,
  // written into `line`; valid until `line` changes.
  std::string_view row(std::span<const std::string_view> cells, RowBuffer& line) const;

 private:
  // The row of cells that are not all printable seven-bit text: each one
  // escaped, and as wide as its characters on the screen.
  std::string_view rowCellByCell(std::span<const std::string_view> cells, RowBuffer& line) const;

  std::vector<TableColumn> columns_;
  // Where each column starts and ends when every cell before it fits.
  struct Place {
    std::size_t start;
    std::size_t edge;
    bool alignRight;
  };
  std::vector<Place> places_;
  std::size_t width_ = 0;
};

}  // namespace krvl2::formats
