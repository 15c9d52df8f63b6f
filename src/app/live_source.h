// SPDX-License-Identifier: GPL-3.0-or-later
// The window's source that grows: the same live session as krvl2-dump's
// (reception from a modem, reconnecting and recording durably, or a capture
// that another program is writing), run on a thread of its own, whose beacons
// and messages reach the window on its own thread.
//
// The one fact to know first: the window is woken once for everything that
// came while it was busy, and at most every few hundredths of a second, so a
// burst of ten thousand frames makes a handful of updates of the window, not
// ten thousand. Nothing the session does reaches Qt from its thread: the
// session returns its status, and only the window's thread touches the
// window. Stopping asks the session to stop between two frames and waits for
// it, so that the record is durable and closed when stop() returns.
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "live/session_mailbox.h"
#include "live/sessions.h"
#include "live/stop_pipe.h"

struct LiveSourceSettings {
  // The capture to follow (a path as the file system names it); without it,
  // reception as `reception` says.
  std::optional<std::string> follow;
  krvl2::live::ReceptionSettings reception;

  // What the beacons are read from: the capture followed, the modem's
  // HOST:PORT or the serial line.
  std::string sourceName() const;
  // The capture the beacons end up in, when there is one: the capture
  // followed or the record.
  std::optional<std::string> captureFile() const;
  // The name that the export's file is named after: the capture, or the
  // link, whose HOST:PORT becomes a file name of letters, digits and dashes.
  std::string exportName() const;
};

// How a session ended: its status, whether it ever began (a session that
// could not start at all did not), and what it told of why it ended, which
// matters when the status is not 0.
struct LiveEnding {
  int status = 0;
  bool begun = false;
  std::string subject;
  std::string message;
};

class LiveSource : public QObject {
  Q_OBJECT

 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // What the session handed over since the last time, in order.
    virtual void liveEvents(std::vector<krvl2::live::SessionEvent>& events) = 0;
    // The session ended by itself, not by stop().
    virtual void liveEnded(const LiveEnding& ending) = 0;
  };

  // Throws a Failure when the stop cannot be made.
  LiveSource(LiveSourceSettings settings, Listener& listener);
  // Stops the session, as stop() does.
  ~LiveSource() override;
  LiveSource(const LiveSource&) = delete;
  LiveSource& operator=(const LiveSource&) = delete;

  const LiveSourceSettings& settings() const { return settings_; }

  void start();
  // Asks the session to stop and waits until it has: the record is then
  // durable and closed. What it handed over and was not delivered yet is
  // not delivered; the ending is given here instead of to the listener.
  LiveEnding stop();
  bool running() const { return worker_.joinable() && !stopped_; }

 private:
  void deliver();
  void deliverEvents(std::vector<krvl2::live::SessionEvent>& events);
  void noteEnding(const std::vector<krvl2::live::SessionEvent>& events);
  void finished();

  LiveSourceSettings settings_;
  Listener& listener_;
  krvl2::live::StopPipe stop_;
  krvl2::live::SessionMailbox mailbox_;
  std::thread worker_;
  std::atomic<int> status_{0};
  bool stopped_ = false;
  LiveEnding ending_;
  // The last two things told, as subject and message.
  std::pair<std::string, std::string> previousTell_;
  std::pair<std::string, std::string> lastTell_;
  QTimer deliveryTimer_;
  std::chrono::steady_clock::time_point lastDelivery_{};
};
