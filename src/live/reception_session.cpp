// SPDX-License-Identifier: GPL-3.0-or-later
// Reception until stopped: the link is waited on beside the stop request and
// the record's next sync; every frame that completes is recorded and every
// beacon handed to the sink at once. The record is made durable at least once
// a second also while frames keep pouring in.
//
// A link that is refused or drops is said once, and opened again after half a
// second, then after twice as long each time, up to 10 s; a frame cut by the
// drop is thrown away and counted. Only a connection that carries a frame
// ends the failures: one that a server accepts and closes at once, without a
// frame, is one more of them, so the wait still grows and nothing more is
// said. "connected" is said, after a failure was, once the connection carries
// its first frame or has stayed open for 10 s.
//
// Recorded a capture a day, the day's capture is closed and the next one
// begun before the first frame after midnight UTC is written: each is a
// capture of its own for the sink.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "capture/failure.h"
#include "capture/kiss_framer.h"
#include "live/capture_recorder.h"
#include "live/kiss_link.h"
#include "live/reception.h"
#include "live/session_wait.h"
#include "live/sessions.h"
#include "telemetry/reception_times.h"

namespace krvl2::live {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFirstRetry{500};
constexpr milliseconds kLongestRetry{10000};
// How long a connection without frames stays open before it is taken for one
// that works (a modem waiting for a pass sends nothing).
constexpr milliseconds kSteadyConnection{10000};

std::int64_t unixMillisNow() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class ReceptionSession {
 public:
  ReceptionSession(const ReceptionSettings& settings, SessionSink& sink, const StopRequest& stop)
      : settings_(settings),
        sink_(sink),
        stop_(stop),
        linkName_(settings.kissTcp ? *settings.kissTcp : *settings.kissDevice),
        framer_(KissFramer::forReception(Reception::kLargestFrame)),
        buffer_(std::size_t{1} << 16) {}

  int run() {
    if (!openLink() || !openRecorder(now())) return 1;
    // Beacons name the recorded capture, as a read of it afterwards does.
    beaconsName_ = settings_.record ? recordPath_ : linkName_;
    sink_.begin(beaconsName_);
    if (recorder_) sink_.captureFile(recorder_->descriptor());
    if (link_->state() == KissLink::State::Open) linkOpened(Clock::now());
    if (link_->state() == KissLink::State::Closed) linkDown(link_->error());
    int status = 0;
    try {
      receiveUntilStopped();
    } catch (const Failure& failure) {
      // The record could not be written: reception goes no further.
      sink_.tell(beaconsName_, failure.message());
      status = 1;
    }
    if (!closeRecorder()) status = 1;
    if (recorder_) sink_.captureSize(recorder_->size());
    sink_.end(reception_.beacons() - beaconsBefore_);
    const std::string note = sink_.summaryNote();
    if (sink_.closed()) status = 1;
    sink_.tell(linkName_, summary() + (note.empty() ? "" : ", " + note));
    return status;
  }

 private:
  std::int64_t now() const { return settings_.utcClock ? settings_.utcClock() : unixMillisNow(); }

  // Makes the link and begins to open it. A device must open at the start; a
  // modem's server may come later. False when the link cannot be used at all.
  bool openLink() {
    try {
      if (settings_.kissTcp) {
        link_.emplace(KissLink::tcp(*settings_.kissTcp));
      } else {
        link_.emplace(KissLink::device(*settings_.kissDevice, settings_.baud));
      }
    } catch (const Failure& failure) {
      sink_.tell(linkName_, failure.message());
      return false;
    }
    link_->open();
    if (link_->isDevice() && link_->state() == KissLink::State::Closed) {
      sink_.tell(linkName_, link_->error());
      return false;
    }
    return true;
  }

  // The capture of the UTC day of `unixMillis` in the folder of a daily record.
  std::string dailyPath(std::int64_t unixMillis) const {
    std::string folder = *settings_.record;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + telemetry::receptionTimeText(telemetry::millisecondRecord(unixMillis)).value_or("").substr(0, 10) +
           ".kss";
  }

  bool openRecorder(std::int64_t now) {
    if (!settings_.record) return true;
    recordPath_ = settings_.recordDaily ? dailyPath(now) : *settings_.record;
    try {
      // Room for a record and the frame's own FENDs.
      recorder_.emplace(recordPath_, Reception::kLargestFrame + 64);
    } catch (const Failure& failure) {
      sink_.tell(recordPath_, failure.message());
      recorder_.reset();
      return false;
    }
    if (!recorder_->notice().empty()) sink_.tell(recordPath_, recorder_->notice());
    // Numbered within its own capture.
    numberBefore_ = recorder_->satelliteFramesBefore() - reception_.beacons();
    beaconsBefore_ = reception_.beacons();
    return true;
  }

  // A daily record whose day is over: its capture ends, and the one of the
  // day of `arrived` begins. Throws when that cannot be opened.
  void nextDayWhenDue(std::int64_t arrived) {
    if (!recorder_ || !settings_.recordDaily || dailyPath(arrived) == recordPath_) return;
    const bool closed = closeRecorder();
    sink_.captureSize(recorder_->size());
    sink_.end(reception_.beacons() - beaconsBefore_);
    if (!closed) throw Failure("the capture of the day before could not be closed");
    if (!openRecorder(arrived)) throw Failure("no capture to record the new day into");
    beaconsName_ = recordPath_;
    sink_.begin(beaconsName_);
    sink_.captureFile(recorder_->descriptor());
  }

  void receiveUntilStopped() {
    while (!sink_.closed()) {
      pollfd watched[2] = {{stop_.descriptor(), POLLIN, 0}, {link_->descriptor(), link_->events(), 0}};
      const std::size_t count = link_->state() == KissLink::State::Closed ? 1 : 2;
      waitForEvents(std::span(watched, count), untilNextWork(Clock::now()));
      if (stop_.requested()) break;
      if (count == 2 && watched[1].revents != 0) serviceLink();
      const auto now = Clock::now();
      openAgainWhenDue(now);
      if (link_->state() == KissLink::State::Open && now - openedAt_ >= kSteadyConnection) linkWorks();
      if (recorder_) recorder_->syncWhenDue(now);
    }
  }

  // Until the link is to be opened again or the record synced, whichever
  // comes first; without either, no limit.
  milliseconds untilNextWork(Clock::time_point now) const {
    milliseconds wait = milliseconds::max();
    if (link_->state() == KissLink::State::Closed) {
      wait = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(retryAt_ - now));
    }
    if (link_->state() == KissLink::State::Open && !works_) {
      const auto steady = std::chrono::ceil<milliseconds>(openedAt_ + kSteadyConnection - now);
      wait = std::min(wait, std::max(milliseconds(0), steady));
    }
    if (recorder_) wait = std::min(wait, recorder_->untilSyncDue(now));
    return wait;
  }

  void serviceLink() {
    if (link_->state() != KissLink::State::Connecting) {
      readArrivals();
      return;
    }
    link_->finishConnecting();
    if (link_->state() == KissLink::State::Open) {
      linkOpened(Clock::now());
    } else if (link_->state() == KissLink::State::Closed) {
      linkDown(link_->error());
    }
  }

  // Reads what the link has brought, frame by frame, until it has no more
  // for now.
  void readArrivals() {
    for (;;) {
      const long got = link_->read(buffer_.data(), buffer_.size());
      if (got < 0) linkDown(link_->error());
      if (got <= 0) break;
      // The closing FEND of every frame in this piece arrived just now.
      const std::int64_t arrived = now();
      std::span<const std::uint8_t> piece(buffer_.data(), static_cast<std::size_t>(got));
      while (!piece.empty()) {
        piece = piece.subspan(framer_.take(piece));
        if (framer_.frameComplete()) takeFrame(arrived);
      }
      if (stop_.requested() || sink_.closed()) break;
      // A link that never runs dry must not keep the record from being made
      // durable.
      if (recorder_) recorder_->syncWhenDue(Clock::now());
    }
  }

  void takeFrame(std::int64_t arrived) {
    nextDayWhenDue(arrived);
    if (!works_ || retryDelay_ != kFirstRetry) {
      retryDelay_ = kFirstRetry;
      linkWorks();
    }
    if (framer_.tooLong()) sink_.tell(linkName_, frameTooLongMessage());
    const Reception::Frame frame = reception_.take(framer_, arrived);
    if (frame.record && recorder_) {
      try {
        recorder_->write(frame.recordData, framer_.command(), framer_.received());
      } catch (const Failure&) {
        reception_.notKept(frame);
        throw;
      }
    }
    if (!frame.beacon) return;
    sink_.beacon(numberBefore_ + reception_.beacons(), frame.frameText, frame.recordText);
    if (recorder_) sink_.captureSize(recorder_->size());
  }

  void linkOpened(Clock::time_point now) {
    openedAt_ = now;
    works_ = false;
  }

  // The connection carried a frame, or stayed open long enough.
  void linkWorks() {
    if (works_) return;
    works_ = true;
    if (everWorked_) ++reconnections_;
    if (saidDown_) sink_.tell(linkName_, "connected");
    everWorked_ = true;
    saidDown_ = false;
  }

  void linkDown(const std::string& why) {
    const bool cut = !framer_.betweenFrames();
    framer_.dropPartialFrame();
    reception_.linkDropped(cut);
    if (!saidDown_) sink_.tell(linkName_, why + "; trying again");
    saidDown_ = true;
    works_ = false;
    link_->close();
    retryAt_ = Clock::now() + retryDelay_;
    retryDelay_ = std::min(2 * retryDelay_, kLongestRetry);
  }

  void openAgainWhenDue(Clock::time_point now) {
    if (link_->state() != KissLink::State::Closed || now < retryAt_) return;
    link_->open();
    if (link_->state() == KissLink::State::Open) {
      linkOpened(now);
    } else if (link_->state() == KissLink::State::Closed) {
      retryAt_ = now + retryDelay_;
      retryDelay_ = std::min(2 * retryDelay_, kLongestRetry);
    }
  }

  // Makes the record durable and closes it; false when that failed (said).
  bool closeRecorder() {
    if (!recorder_) return true;
    try {
      recorder_->close();
    } catch (const Failure& failure) {
      sink_.tell(beaconsName_, failure.message());
      return false;
    }
    return true;
  }

  std::string summary() const {
    return counted(reception_.framesReceived(), "frame", "frames") + " received, " +
           counted(reception_.beacons(), "beacon", "beacons") + " of KRVL2, " +
           std::to_string(reception_.thrownAway()) + " thrown away, " +
           counted(reconnections_, "reconnection", "reconnections");
  }

  const ReceptionSettings& settings_;
  SessionSink& sink_;
  const StopRequest& stop_;
  const std::string linkName_;
  std::string beaconsName_;
  std::optional<KissLink> link_;
  std::optional<CaptureRecorder> recorder_;
  std::string recordPath_;
  std::int64_t numberBefore_ = 0;
  std::int64_t beaconsBefore_ = 0;
  KissFramer framer_;
  Reception reception_;
  std::vector<std::uint8_t> buffer_;
  Clock::time_point openedAt_;
  // Whether the open link carried a frame or stayed open long enough, and
  // whether one ever did.
  bool works_ = false;
  bool everWorked_ = false;
  bool saidDown_ = false;
  std::int64_t reconnections_ = 0;
  milliseconds retryDelay_ = kFirstRetry;
  Clock::time_point retryAt_ = Clock::now();
};

}  // namespace

int receive(const ReceptionSettings& settings, SessionSink& sink, const StopRequest& stop) {
  return ReceptionSession(settings, sink, stop).run();
}

}  // namespace krvl2::live
