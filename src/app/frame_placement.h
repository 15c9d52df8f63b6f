// SPDX-License-Identifier: GPL-3.0-or-later
// Placing a top-level window by its frame: the title bar and borders that a
// window manager draws around it.
//
// The frame exists only once the window manager has taken the shown window
// in, so a window placed while it is being shown is placed by a guess of its
// frame. Once the frame is known, the window is placed again by it (for a
// moment after showing only, so that a window the user moves stays where he
// put it); without a window manager, or one that draws no frame, the first
// placement stands.
#pragma once

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QTimer>
#include <functional>

class QWidget;

class FramePlacement : public QObject {
  Q_OBJECT

 public:
  // `place` gives where the frame's top-left corner goes, for a frame of
  // the given size.
  FramePlacement(QWidget* window, std::function<QPoint(QSize frame)> place);

  // Places the window by its frame as far as it is known (its client area
  // and `frameGuess`, what the frame is expected to add), and again when the
  // real frame turns up.
  void place(QSize frameGuess = QSize(0, 0));

 private:
  void placeByFrame(const QMargins& frame);

  QWidget* window_;
  std::function<QPoint(QSize)> place_;
  QTimer wait_;
  int checksLeft_ = 0;
  bool placedByFrame_ = false;
};
