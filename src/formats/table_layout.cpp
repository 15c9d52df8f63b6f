// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/table_layout.h"

#include <algorithm>
#include <cstring>

#include "formats/visible_text.h"
#include "text/utf8.h"

namespace krvl2::formats {

TableLayout::TableLayout(std::vector<TableColumn> columns) : columns_(std::move(columns)) {
  if (!columns_.empty()) setWidth(0, columns_.front().width);
}

void TableLayout::setWidth(std::size_t column, std::size_t width) {
  columns_.at(column).width = width;
  places_.clear();
  std::size_t edge = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const std::size_t start = edge + (i == 0 ? 0 : columns_[i].gap);
    edge = start + columns_[i].width;
    places_.push_back({start, edge, columns_[i].alignRight});
  }
  width_ = edge;
}

std::string_view TableLayout::row(std::span<const std::string_view> cells, RowBuffer& line) const {
  // The usual row is printable seven-bit text, whose cells are as wide as
  // they are long and need no escape: it is laid out so first, and again
  // with escapes and widths on the screen when that turns out not to be so.
  std::size_t room = width_ + cells.size() + 1;
  for (const std::string_view cell : cells) room += cell.size();
  line.clear();
  char* const out = line.space(room);
  // Blanks wherever no cell comes.
  std::memset(out, ' ', room);
  std::size_t lineWidth = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string_view cell = cells[i];
    if (cell.empty()) continue;
    const Place& place = places_[i];
    std::size_t at = std::max(place.start, lineWidth + (lineWidth == 0 ? 0 : 1));
    if (place.alignRight && at + cell.size() < place.edge) at = place.edge - cell.size();
    copyBytes(out + at, cell.data(), cell.size());
    lineWidth = at + cell.size();
  }
  if (!isPlainText({out, lineWidth})) return rowCellByCell(cells, line);
  out[lineWidth] = '\n';
  line.setEnd(out + lineWidth + 1);
  return line.text();
}

std::string_view TableLayout::rowCellByCell(std::span<const std::string_view> cells, RowBuffer& line) const {
  line.clear();
  std::size_t edge = 0;
  std::size_t lineWidth = 0;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // A plain text, as nearly every cell is, is as wide as it is long.
    const bool plain = isPlainText(cells[i]);
    std::string escaped;
    const std::string_view text = plain ? cells[i] : (escaped = visibleText(cells[i]));
    const TableColumn& column = columns_[i];
    const std::size_t start = edge + (i == 0 ? 0 : column.gap);
    edge = start + column.width;
    const std::size_t width = plain ? text.size() : codePointCount(text);
    std::size_t at = std::max(start, lineWidth + (lineWidth == 0 ? 0 : 1));
    if (column.alignRight && at + width < edge) at = edge - width;
    if (width > 0) {
      const std::size_t blanks = at - lineWidth;
      char* const out = line.space(blanks + text.size());
      std::memset(out, ' ', blanks);
      copyBytes(out + blanks, text.data(), text.size());
      line.setEnd(out + blanks + text.size());
      lineWidth = at + width;
    }
  }
  line.append('\n');
  return line.text();
}

}  // namespace krvl2::formats
