// SPDX-License-Identifier: GPL-3.0-or-later
#include "live/session_mailbox.h"

#include <algorithm>
#include <utility>

namespace krvl2::live {

// `wake` may be empty, and put() checks it before calling it. Without `beaconLimit`, beacons never
// wait for room.
SessionMailbox::SessionMailbox(std::function<void()> wake, std::optional<std::size_t> beaconLimit)
    : wake_(std::move(wake)), beaconLimit_(beaconLimit) {}

void SessionMailbox::begin(const std::string& name) {
  SessionEvent event;
  event.kind = SessionEvent::Kind::Begin;
  event.subject = name;
  put(std::move(event));
}

void SessionMailbox::beacon(std::int64_t number, std::string_view frame, std::string_view record) {
  SessionEvent event;
  event.kind = SessionEvent::Kind::Beacon;
  event.number = number;
  event.text = frame;
  event.record = record;
  put(std::move(event));
}

void SessionMailbox::end(std::int64_t beacons) {
  SessionEvent event;
  event.kind = SessionEvent::Kind::End;
  event.number = beacons;
  put(std::move(event));
}

void SessionMailbox::tell(const std::string& subject, const std::string& message) {
  SessionEvent event;
  event.kind = SessionEvent::Kind::Tell;
  event.subject = subject;
  event.text = message;
  put(std::move(event));
}

void SessionMailbox::put(SessionEvent event) {
  // Only beacons count against the limit or are dropped after abandon(). Begin, End and Tell
  // always go in, so the session's summary still reaches the front end.
  const bool isBeacon = event.kind == SessionEvent::Kind::Beacon;
  bool wasEmpty = false;
  {
    std::unique_lock lock(mutex_);
    if (isBeacon && beaconLimit_) {
      // This wait ends on the notify_all of take() or abandon().
      room_.wait(lock, [this] { return abandoned_ || beaconsWaiting_ < *beaconLimit_; });
    }
    if (abandoned_ && isBeacon) return;
    // This is read under the lock, so three beacons arriving one after another at an empty mailbox
    // call `wake` once, for the first.
    wasEmpty = events_.empty();
    events_.push_back(std::move(event));
    if (isBeacon) ++beaconsWaiting_;
  }
  if (wasEmpty && wake_) wake_();
}

SessionMailbox::Taken SessionMailbox::take(std::size_t most) {
  Taken taken;
  {
    const std::lock_guard lock(mutex_);
    const std::size_t count = std::min(most, events_.size());
    taken.events.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // This keeps beaconsWaiting_ equal to the number of beacons still in events_.
      if (events_.front().kind == SessionEvent::Kind::Beacon) --beaconsWaiting_;
      taken.events.push_back(std::move(events_.front()));
      events_.pop_front();
    }
    taken.more = !events_.empty();
  }
  // This notifies outside the lock, even when nothing was taken, so a waiting put() rechecks the
  // room left.
  room_.notify_all();
  return taken;
}

void SessionMailbox::abandon() {
  {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    // Begin, End and Tell events stay queued.
    std::erase_if(events_, [](const SessionEvent& event) { return event.kind == SessionEvent::Kind::Beacon; });
    beaconsWaiting_ = 0;
  }
  room_.notify_all();
}

}  // namespace krvl2::live
