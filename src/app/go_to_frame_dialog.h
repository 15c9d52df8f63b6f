// SPDX-License-Identifier: GPL-3.0-or-later
// "Go to frame" (Ctrl+G): a small box that asks for a frame number, behind an
// interface so that tests can stand in for the person typing it. The box only
// asks; the window checks the number against the frames it holds then.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

class QInputDialog;
class QWidget;

class FrameNumberAsker {
 public:
  virtual ~FrameNumberAsker() = default;
  // What the person typed, or nothing when the box was cancelled. `count`
  // and `current` say what to offer.
  virtual std::optional<QString> askFrameNumber(QWidget* parent, std::int32_t count, std::int32_t current) = 0;
};

class GoToFrameDialog : public FrameNumberAsker {
 public:
  std::optional<QString> askFrameNumber(QWidget* parent, std::int32_t count, std::int32_t current) override;
};

// Sets up `dialog` as the box: its title, the line that says the range, and
// the current frame's number, selected, so that typing replaces it.
void setUpGoToFrameDialog(QInputDialog& dialog, std::int32_t count, std::int32_t current);
