#include "app/frame_placement.h"

#include <QWidget>

namespace {

// How often, and for how long, to look whether the frame has turned up: a
// window manager frames a window within a few event loop turns, so two
// seconds is plenty, and without one the waiting then ends.
constexpr int kCheckMilliseconds = 20;
constexpr int kChecks = 100;

bool frameKnown(const QWidget* window) { return window->frameGeometry().size() != window->geometry().size(); }

}  // namespace

FramePlacement::FramePlacement(QWidget* window, std::function<QPoint(QSize frame)> place)
    : QObject(window), window_(window), place_(std::move(place)) {
  wait_.setInterval(kCheckMilliseconds);
  connect(&wait_, &QTimer::timeout, this, [this] {
    if (frameKnown(window_)) {
      wait_.stop();
      placeByKnownFrame();
    } else if (--checksLeft_ <= 0) {
      wait_.stop();
    }
  });
}

void FramePlacement::place(QSize frameGuess) {
  if (frameKnown(window_)) {
    placeByKnownFrame();
    return;
  }
  window_->move(place_(window_->size() + frameGuess));
  checksLeft_ = kChecks;
  wait_.start();
}

void FramePlacement::placeByKnownFrame() { window_->move(place_(window_->frameGeometry().size())); }
