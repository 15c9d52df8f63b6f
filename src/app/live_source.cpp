// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/live_source.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

using std::chrono::milliseconds;
using krvl2::live::SessionEvent;

// During a flood, the window is given what came at most once in this time,
// and for no longer than the second: it answers a key or a click in between.
// A beacon that comes alone is delivered at once.
constexpr milliseconds kLeastInterval{30};
constexpr milliseconds kLongestDelivery{8};
// Events handed to the window at a time within a delivery.
constexpr std::size_t kHandful = 256;
// Beacons of a followed capture that wait for the window before its reading
// waits too.
constexpr std::size_t kFollowedBeaconsWaiting = 16384;

}  // namespace

std::string LiveSourceSettings::sourceName() const {
  if (follow) return *follow;
  return reception.kissTcp ? *reception.kissTcp : reception.kissDevice.value_or(std::string());
}

std::optional<std::string> LiveSourceSettings::captureFile() const {
  if (follow) return follow;
  return reception.record;
}

std::string LiveSourceSettings::exportName() const {
  if (const auto capture = captureFile()) return *capture;
  if (reception.kissDevice) return *reception.kissDevice;
  std::string name = sourceName();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  return name;
}

LiveSource::LiveSource(LiveSourceSettings settings, Listener& listener)
    : settings_(std::move(settings)),
      listener_(listener),
      mailbox_(
          // On the session's thread: a queued call, which Qt hands to this
          // object's thread.
          [this] { QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection); },
          settings_.follow ? std::optional<std::size_t>(kFollowedBeaconsWaiting) : std::nullopt) {
  deliveryTimer_.setSingleShot(true);
  connect(&deliveryTimer_, &QTimer::timeout, this, [this] { deliver(); });
}

LiveSource::~LiveSource() { stop(); }

void LiveSource::start() {
  if (worker_.joinable()) return;
  // The session returns its status: nothing is left to escape from it.
  worker_ = std::thread([this] {
    status_ = settings_.follow ? krvl2::live::follow(*settings_.follow, mailbox_, stop_)
                               : krvl2::live::receive(settings_.reception, mailbox_, stop_);
    QMetaObject::invokeMethod(this, [this] { finished(); }, Qt::QueuedConnection);
  });
}

void LiveSource::deliver() {
  if (stopped_) return;
  const auto now = std::chrono::steady_clock::now();
  const auto since = now - lastDelivery_;
  if (since < kLeastInterval) {
    if (!deliveryTimer_.isActive()) {
      deliveryTimer_.start(std::chrono::ceil<milliseconds>(kLeastInterval - since));
    }
    return;
  }
  lastDelivery_ = now;
  bool more = true;
  while (more && std::chrono::steady_clock::now() - now < kLongestDelivery) {
    krvl2::live::SessionMailbox::Taken taken = mailbox_.take(kHandful);
    more = taken.more;
    deliverEvents(taken.events);
  }
  // What is left comes after the window has had its turn, without another
  // wake.
  if (more && !deliveryTimer_.isActive()) deliveryTimer_.start(kLeastInterval);
}

void LiveSource::deliverEvents(std::vector<SessionEvent>& events) {
  if (events.empty()) return;
  noteEnding(events);
  listener_.liveEvents(events);
}

void LiveSource::noteEnding(const std::vector<SessionEvent>& events) {
  for (const SessionEvent& event : events) {
    if (event.kind == SessionEvent::Kind::Begin) ending_.begun = true;
    if (event.kind != SessionEvent::Kind::Tell) continue;
    previousTell_ = std::move(lastTell_);
    lastTell_ = {event.subject, event.text};
  }
  // A session that began ends with its summary, told last; why it ended is
  // told just before. One that could not begin tells only why.
  const std::pair<std::string, std::string>& why = ending_.begun ? previousTell_ : lastTell_;
  ending_.subject = why.first;
  ending_.message = why.second;
}

void LiveSource::finished() {
  if (stopped_) return;
  worker_.join();
  deliveryTimer_.stop();
  // Everything handed over before the end, however much is left.
  for (;;) {
    krvl2::live::SessionMailbox::Taken taken = mailbox_.take(kHandful);
    deliverEvents(taken.events);
    if (!taken.more) break;
  }
  stopped_ = true;
  ending_.status = status_;
  listener_.liveEnded(ending_);
}

LiveEnding LiveSource::stop() {
  if (!worker_.joinable()) return ending_;
  stopped_ = true;
  deliveryTimer_.stop();
  stop_.ask();
  // A followed capture's reading that waits for room goes on, to its stop.
  mailbox_.abandon();
  worker_.join();
  for (;;) {
    krvl2::live::SessionMailbox::Taken taken = mailbox_.take(kHandful);
    noteEnding(taken.events);
    if (!taken.more) break;
  }
  ending_.status = status_;
  return ending_;
}
