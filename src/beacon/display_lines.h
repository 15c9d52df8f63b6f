// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's lines as the decoder sees them: a text and a visibility
// for each label, by its number (Label1 .. Label21). The window implements it
// with its labels; tests and the command-line tool with plain records.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace krvl2 {

// The text of each line when the window is made, by the label's number (0
// is no label): the prompt beside the selector, "0" on Label1, "label4", and
// every other line its own name, as it stands until something is written.
inline constexpr std::array<std::string_view, 22> kFirstLineTexts = {
    "",        "0",       " Choose the frame to be decoded:",
    "Label3",  "label4",  "Label5",  "Label6",  "Label7",  "Label8",  "Label9",  "Label10",
    "Label11", "Label12", "Label13", "Label14", "Label15", "Label16", "Label17", "Label18",
    "Label19", "Label20", "Label21",
};

class DisplayLines {
 public:
  virtual ~DisplayLines() = default;
  // `text` is 8-bit Western (Windows-1252) text, as the decoder builds it.
  virtual void setText(int label, const std::string& text) = 0;
  virtual void setVisible(int label, bool visible) = 0;
};

}  // namespace krvl2
