// SPDX-License-Identifier: GPL-3.0-or-later
// A session's sink for a front end that runs the session on a thread of its
// own: what the session hands over waits here, in order, until the front
// end's own thread takes it, as many events at a time as have come.
//
// The front end is woken once when the mailbox goes from empty to not empty,
// not once an event: a burst of thousands of beacons that arrives while it is
// busy is taken in a few large handfuls. A limit on the beacons waiting makes
// the session wait for the front end instead of holding them all in memory
// (right for a capture that is followed, which waits on disk; never for a
// modem, whose frames are recorded as they come).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/session_sink.h"

namespace krvl2::live {

struct SessionEvent {
  enum class Kind { Begin, Beacon, End, Tell };
  Kind kind = Kind::Tell;
  // Beacon: its number; End: the beacons handed over.
  std::int64_t number = 0;
  // Begin: the name of what the beacons belong to; Tell: the subject.
  std::string subject;
  // Beacon: the frame text; Tell: the message.
  std::string text;
  // Beacon: its time-stamp record's text.
  std::string record;
};

class SessionMailbox : public SessionSink {
 public:
  // `wake` runs on the session's thread, without the mailbox locked, each
  // time an event arrives at an empty mailbox. `beaconLimit`: the session
  // waits while that many beacons are waiting.
  explicit SessionMailbox(std::function<void()> wake, std::optional<std::size_t> beaconLimit = std::nullopt);

  void begin(const std::string& name) override;
  void beacon(std::int64_t number, std::string_view frame, std::string_view record) override;
  void end(std::int64_t beacons) override;
  void tell(const std::string& subject, const std::string& message) override;
  // The front end ends a session by its stop, never by closing the sink.
  bool closed() const override { return false; }

  struct Taken {
    std::vector<SessionEvent> events;
    // More events wait: the front end takes them without another wake.
    bool more = false;
  };
  // Takes up to `most` events, oldest first.
  Taken take(std::size_t most);

  // The front end wants no more beacons: those waiting are dropped, and so
  // are those handed over from now on; a session waiting for room goes on.
  // What the session tells still waits to be taken.
  void abandon();

 private:
  void put(SessionEvent event);

  std::function<void()> wake_;
  std::optional<std::size_t> beaconLimit_;
  std::mutex mutex_;
  std::condition_variable room_;
  std::deque<SessionEvent> events_;
  std::size_t beaconsWaiting_ = 0;
  bool abandoned_ = false;
};

}  // namespace krvl2::live
