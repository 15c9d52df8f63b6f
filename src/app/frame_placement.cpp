// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame_placement.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// How often, and for how long, to look whether the frame has turned up: a
// window manager frames a window within a few event loop turns, so two
// seconds is plenty, and without one the waiting then ends.
constexpr int kCheckMilliseconds = 20;
constexpr int kChecks = 100;
// Once placed by its frame, the window is watched a little longer: a window
// manager still busy taking it in may put it back where it was first asked to.
constexpr int kSettleChecks = 15;

// The frame that the window manager says it drew around `window` (the
// _NET_FRAME_EXTENTS of X11), or nothing while it has said none. Asked of
// the X server each time: the toolkit's own idea of the frame can lag behind.
std::optional<QMargins> announcedFrame(const QWidget* window) {
  // Only the X11 platform has it; others (offscreen among them) may still
  // offer the interface, without a connection behind it.
  if (QGuiApplication::platformName() != QLatin1String("xcb") || !window->testAttribute(Qt::WA_WState_Created)) {
    return std::nullopt;
  }
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) return std::nullopt;
  static const char kName[] = "_NET_FRAME_EXTENTS";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr);
  if (atom == nullptr) return std::nullopt;
  const xcb_atom_t name = atom->atom;
  std::free(atom);
  if (name == XCB_ATOM_NONE) return std::nullopt;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, static_cast<xcb_window_t>(window->winId()), name, XCB_ATOM_CARDINAL, 0, 4),
      nullptr);
  if (reply == nullptr) return std::nullopt;
  std::optional<QMargins> frame;
  if (reply->format == 32 && xcb_get_property_value_length(reply) == 16) {
    std::uint32_t extents[4];  // left, right, top, bottom
    std::memcpy(extents, xcb_get_property_value(reply), sizeof extents);
    frame = QMargins(static_cast<int>(extents[0]), static_cast<int>(extents[2]), static_cast<int>(extents[1]),
                     static_cast<int>(extents[3]));
  }
  std::free(reply);
  return frame;
}

}  // namespace

FramePlacement::FramePlacement(QWidget* window, std::function<QPoint(QSize frame)> place)
    : QObject(window), window_(window), place_(std::move(place)) {
  wait_.setInterval(kCheckMilliseconds);
  connect(&wait_, &QTimer::timeout, this, [this] {
    if (const auto frame = announcedFrame(window_); frame && !frame->isNull()) {
      if (!placedByFrame_) checksLeft_ = kSettleChecks;
      placedByFrame_ = true;
      placeByFrame(*frame);
    }
    if (--checksLeft_ <= 0) wait_.stop();
  });
}

void FramePlacement::place(QSize frameGuess) {
  window_->move(place_(window_->size() + frameGuess));
  placedByFrame_ = false;
  checksLeft_ = kChecks;
  wait_.start();
}

void FramePlacement::placeByFrame(const QMargins& frame) {
  const QSize frameSize = window_->size().grownBy(frame);
  const QPoint client = place_(frameSize) + QPoint(frame.left(), frame.top());
  // By the client area: the toolkit's own idea of the frame may be behind.
  if (window_->geometry().topLeft() != client) window_->setGeometry(QRect(client, window_->size()));
}
