/*
 * Runs the two live modes: reception from a KISS link, and following a capture that another
 * program keeps writing. runReception polls the stop signals' descriptor together with the link,
 * feeds every piece read through a KissFramer into a Reception, writes the frames it chooses to an
 * optional CaptureRecorder and prints beacons through the local LivePrinter. A dropped link is
 * closed and opened again after a delay that doubles from kFirstRetry up to kLongestRetry.
 * runFollow prints a capture's beacons as a SatelliteFrameReader finds them, looks at the file
 * every kFollowInterval, and reads it anew from its start when it is truncated or another file
 * takes its name. Both loops end on a stop signal or a failed output and finish with a summary
 * line on standard error.
 */
#include "cli/live_session.h"

#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

#include "capture/failure.h"
#include "capture/kiss_framer.h"
#include "cli/satellite_frame_reader.h"
#include "live/capture_recorder.h"
#include "live/kiss_link.h"
#include "live/reception.h"
#include "live/stop_signals.h"

namespace krvl2::cli {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every message on standard error starts with this, followed by the name of the link, the record
// or the capture.
constexpr std::string_view kPrefix = "krvl2-dump: ";
// A closed link is tried again after kFirstRetry, and each failure doubles the delay up to
// kLongestRetry: 500, 1000, 2000, 4000, 8000, then 10000 ms.
constexpr milliseconds kFirstRetry{500};
constexpr milliseconds kLongestRetry{10000};
// How long runFollow waits on the stop descriptor between two looks at the capture's size and
// name.
constexpr milliseconds kFollowInterval{200};
// How long frames wait for records that a capture being written has not got
// yet, once it stopped growing.
constexpr milliseconds kLongestRecordWait{1000};

// Wall-clock milliseconds since the Unix epoch, used as the reception time of frames; the steady
// Clock is used only for delays.
std::int64_t unixMillisNow() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// counted(1, "frame", "frames") gives "1 frame"; 0 and 2 give "0 frames" and "2 frames".
std::string counted(std::int64_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// milliseconds::max() means nothing is due and becomes -1, so poll waits without end; any other
// wait is clamped to 0..60000, so a negative one polls without blocking and a longer one wakes
// after a minute at most.
int pollTimeout(milliseconds wait) {
  if (wait == milliseconds::max()) return -1;
  return static_cast<int>(std::clamp<milliseconds::rep>(wait.count(), 0, 60000));
}

// Prints beacons as they come, each pushed out at once so that a terminal or
// `| tee` shows it the moment it arrives.
class LivePrinter {
 public:
  // The name prefixes every report and is given to the format as the capture's path.
  LivePrinter(Console& console, FrameFormat& format, std::string name)
      : console_(console), format_(format), name_(std::move(name)) {}

  void begin() {
    CaptureInfo info;
    info.path = name_;
    info.live = true;
    format_.beginCapture(info);
    console_.flush();
  }

  // A problem returned by the format, or a Failure it throws (then passed back through
  // frameFailed), is reported with the frame's number; the row is flushed at once in every case.
  void beacon(std::int64_t number, std::string_view frame, std::string_view record) {
    std::optional<std::string> problem;
    try {
      problem = format_.frame(number, frame, record);
    } catch (const Failure& failure) {
      problem = failure.message();
      format_.frameFailed(*problem);
    }
    if (problem) report("frame " + std::to_string(number) + ": " + *problem);
    console_.flush();
  }

  void end(std::int64_t printed) {
    format_.endCapture(printed);
    console_.flush();
  }

  // A message reads "krvl2-dump: NAME: message".
  void report(const std::string& message) { console_.report(std::string(kPrefix) + name_ + ": " + message); }

 private:
  Console& console_;
  FrameFormat& format_;
  std::string name_;
};

}  // namespace

// Order of setup: the link, then the optional recorder, then the printer; a failure in the first
// two returns 1 before anything is printed.
int runReception(const DumpOptions& options, Console& console, FrameFormat& format) {
  live::StopSignals stop;
  // A closed output ends the session like any other failure, cleanly.
  ::signal(SIGPIPE, SIG_IGN);
  const std::string linkName = options.kissTcp ? *options.kissTcp : *options.kissDevice;
  const auto fail = [&](const std::string& name, const std::string& message) {
    console.report(std::string(kPrefix) + name + ": " + message);
    return 1;
  };

  std::optional<live::KissLink> link;
  try {
    if (options.kissTcp) {
      link.emplace(live::KissLink::tcp(*options.kissTcp));
    } else {
      // stoi is given digits only, since checkValue refused any --baud that is not a serial line
      // speed; std::nullopt when --baud was not given.
      const std::optional<int> baud = options.baud ? std::optional(std::stoi(*options.baud)) : std::nullopt;
      link.emplace(live::KissLink::device(*options.kissDevice, baud));
    }
  } catch (const Failure& failure) {
    return fail(linkName, failure.message());
  }
  // A device must open at the start; a modem's server may come later.
  link->open();
  // A TCP link still closed here is no failure: down() below tells it and schedules a retry.
  if (link->isDevice() && link->state() == live::KissLink::State::Closed) return fail(linkName, link->error());

  std::optional<live::CaptureRecorder> recorder;
  if (options.record) {
    try {
      // Room for a record and the frame's own FENDs.
      recorder.emplace(*options.record, live::Reception::kLargestFrame + 64);
    } catch (const Failure& failure) {
      return fail(*options.record, failure.message());
    }
    if (!recorder->notice().empty()) console.report(std::string(kPrefix) + *options.record + ": " + recorder->notice());
  }

  // Rows name the recorded capture, as a read of it afterwards does.
  LivePrinter printer(console, format, options.record ? *options.record : linkName);
  // Row numbers go on from the count the recorder reports from before this session, so that they
  // agree with a later read of the whole record.
  const std::int64_t numberBefore = recorder ? recorder->satelliteFramesBefore() : 0;
  printer.begin();
  const auto say = [&](const std::string& message) { console.report(std::string(kPrefix) + linkName + ": " + message); };

  KissFramer framer = KissFramer::forReception(live::Reception::kLargestFrame);
  live::Reception reception;
  // everOpen tells a reconnection from the first connection; saidDown keeps a drop from being told
  // again while retries keep failing.
  bool everOpen = false;
  bool saidDown = false;
  std::int64_t reconnections = 0;
  milliseconds retryDelay = kFirstRetry;
  Clock::time_point retryAt = Clock::now();
  int status = 0;

  // Counts a reconnection only after an earlier connection, says "connected" only when a drop was
  // told, and starts the next drop's delay again at kFirstRetry.
  const auto opened = [&] {
    if (everOpen) ++reconnections;
    if (saidDown) say("connected");
    everOpen = true;
    saidDown = false;
    retryDelay = kFirstRetry;
  };
  // Whether a frame was cut must be read before dropPartialFrame discards it. retryAt takes the
  // current delay and only then is the delay doubled, capped at kLongestRetry.
  const auto down = [&](const std::string& why) {
    const bool cut = !framer.betweenFrames();
    framer.dropPartialFrame();
    reception.linkDropped(cut);
    if (!saidDown) say(why + "; trying again");
    saidDown = true;
    link->close();
    retryAt = Clock::now() + retryDelay;
    retryDelay = std::min(2 * retryDelay, kLongestRetry);
  };
  // open() may leave the link Open, Closed or Connecting; a connecting link is finished once poll
  // reports its descriptor.
  if (link->state() == live::KissLink::State::Open) opened();
  if (link->state() == live::KissLink::State::Closed) down(link->error());

  std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
  // Every frame of one piece gets the same arrival time. Reception decides whether a frame is
  // recorded, printed as a beacon, both or neither.
  const auto takeFrame = [&](std::int64_t arrived) {
    const live::Reception::Frame frame = reception.take(framer, arrived);
    if (frame.record && recorder) recorder->write(frame.recordData, framer.command(), framer.received());
    if (frame.beacon) printer.beacon(numberBefore + reception.beacons(), frame.frameText, frame.recordText);
  };

  try {
    while (!console.outputFailed()) {
      auto now = Clock::now();
      milliseconds wait = milliseconds::max();
      if (link->state() == live::KissLink::State::Closed) {
        // While closed, poll wakes when the retry is due; rounding up keeps it from waking a
        // fraction early and spinning.
        wait = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(retryAt - now));
      }
      // The recorder's next sync also bounds the wait, so syncWhenDue below runs on time even on a
      // quiet link.
      if (recorder) wait = std::min(wait, recorder->untilSyncDue(now));
      pollfd watched[2] = {{stop.descriptor(), POLLIN, 0}, {link->descriptor(), link->events(), 0}};
      // A closed link has no descriptor worth watching, so only the stop descriptor is passed.
      const nfds_t count = link->state() == live::KissLink::State::Closed ? 1 : 2;
      // EINTR, a signal arriving during poll, is no failure: the stop check right after handles
      // it.
      if (::poll(watched, count, pollTimeout(wait)) < 0 && errno != EINTR) throw ioFailure(errno);
      if (stop.requested()) break;

      // watched[1].revents is only filled in when poll was given both entries.
      if (count == 2 && watched[1].revents != 0) {
        if (link->state() == live::KissLink::State::Connecting) {
          link->finishConnecting();
          if (link->state() == live::KissLink::State::Open) {
            opened();
          } else {
            down(link->error());
          }
        } else {
          // Reads until read returns 0 or less, a negative count dropping the link first; stop or
          // a failed output breaks out early, so a busy link cannot hold off Ctrl+C.
          for (;;) {
            const long got = link->read(buffer.data(), buffer.size());
            if (got < 0) down(link->error());
            if (got <= 0) break;
            // The closing FEND of every frame in this piece arrived just now.
            const std::int64_t arrived = unixMillisNow();
            std::span<const std::uint8_t> piece(buffer.data(), static_cast<std::size_t>(got));
            while (!piece.empty()) {
              // take consumes part of the piece and returns how much, so a complete frame is
              // handed over before the rest of the piece is fed.
              piece = piece.subspan(framer.take(piece));
              if (framer.frameComplete()) takeFrame(arrived);
            }
            if (stop.requested() || console.outputFailed()) break;
          }
        }
      }

      now = Clock::now();
      // A retry that fails at once sets the next time and doubles the delay without telling the
      // drop again; one left Connecting waits for poll.
      if (link->state() == live::KissLink::State::Closed && now >= retryAt) {
        link->open();
        if (link->state() == live::KissLink::State::Open) {
          opened();
        } else if (link->state() == live::KissLink::State::Closed) {
          retryAt = now + retryDelay;
          retryDelay = std::min(2 * retryDelay, kLongestRetry);
        }
      }
      // The record is synced here, after the link is served, whenever its sync falls due.
      if (recorder) recorder->syncWhenDue(now);
    }
  } catch (const Failure& failure) {
    // The record could not be written: reception goes no further.
    printer.report(failure.message());
    status = 1;
  }

  // The recorder is closed even after a failure, and before the printed capture ends and the
  // summary is told.
  if (recorder) {
    try {
      recorder->close();
    } catch (const Failure& failure) {
      printer.report(failure.message());
      status = 1;
    }
  }
  printer.end(reception.beacons());
  // A failed output turns even a clean stop into status 1.
  if (console.outputFailed()) status = 1;
  say(counted(reception.framesReceived(), "frame", "frames") + " received, " +
      counted(reception.beacons(), "beacon", "beacons") + " of KRVL2, " + std::to_string(reception.thrownAway()) +
      " thrown away, " + counted(reconnections, "reconnection", "reconnections"));
  return status;
}

int runFollow(const DumpOptions& options, Console& console, FrameFormat& format) {
  live::StopSignals stop;
  ::signal(SIGPIPE, SIG_IGN);
  const std::string& path = options.captures.front();
  LivePrinter printer(console, format, path);

  std::unique_ptr<SatelliteFrameReader> reader;
  // Device, inode and size of the capture as opened; only the size is updated each round, to tell
  // growth.
  struct stat identity {};
  const auto openCapture = [&] {
    auto opened = std::make_unique<SatelliteFrameReader>(path);
    // A pipe or device has no size or name to watch, so following is refused for anything but a
    // regular file.
    if (!opened->isRegularFile()) throw Failure("is not a regular file; --follow reads one that grows");
    if (::fstat(opened->descriptor(), &identity) != 0) throw ioFailure(errno);
    opened->setFollowing();
    reader = std::move(opened);
  };
  try {
    openCapture();
  } catch (const Failure& failure) {
    printer.report(failure.message());
    return 1;
  }
  printer.begin();

  std::int64_t framesRead = 0;
  std::int64_t beacons = 0;
  std::int64_t thrownAway = 0;
  std::int64_t readAnew = 0;
  auto lastChange = Clock::now();
  int status = 0;
  while (!console.outputFailed()) {
    // Prints every beacon the reader can give now before looking at the file again.
    while (reader->next()) {
      printer.beacon(reader->number(), reader->frame(), reader->record());
      ++beacons;
    }
    // Any end other than waiting for more stops the follow with status 1, whether or not a failure
    // is given.
    if (!reader->waiting()) {
      // Only a failing read ends a capture that is followed.
      if (reader->failure()) printer.report(reader->failure()->message());
      status = 1;
      break;
    }
    const auto now = Clock::now();
    // Frames still waiting for their records are let go once the file has not changed for
    // kLongestRecordWait; continue prints them at once.
    if (reader->hasWaitingFrames() && now - lastChange >= kLongestRecordWait) {
      reader->releaseWaitingFrames();
      continue;
    }
    pollfd watched{stop.descriptor(), POLLIN, 0};
    // poll only sleeps here, waking early on a stop signal; a poll failure other than EINTR ends
    // the loop.
    if (::poll(&watched, 1, static_cast<int>(kFollowInterval.count())) < 0 && errno != EINTR) break;
    if (stop.requested()) break;

    struct stat current {};
    struct stat named {};
    // A failed fstat counts as no change, leaving the recorded identity as it is.
    if (::fstat(reader->descriptor(), &current) != 0) current = identity;
    // A file moved away or deleted is followed until another takes its name.
    const bool replaced = ::stat(path.c_str(), &named) == 0 && (named.st_ino != identity.st_ino || named.st_dev != identity.st_dev);
    // Smaller than what was already read means the file was cut back.
    const bool truncated = static_cast<std::uint64_t>(current.st_size) < reader->bytesRead();
    // Growth or a replacement restarts the wait for records.
    if (current.st_size != identity.st_size || replaced) lastChange = Clock::now();
    identity.st_size = current.st_size;
    if (!replaced && !truncated) continue;

    printer.report(std::string(replaced ? "replaced" : "truncated") + "; reading it from its beginning");
    // The totals of the old reader are kept before it goes; a frame it was inside is counted as
    // thrown away.
    framesRead += reader->framesRead();
    if (reader->insideFrame()) ++thrownAway;
    // The old capture is ended in the format and a new one begun once the file is reopened.
    printer.end(reader->number());
    reader.reset();
    try {
      // When reopening fails, reader stays null, so the final block below neither counts nor ends
      // it twice.
      openCapture();
    } catch (const Failure& failure) {
      printer.report(failure.message());
      status = 1;
      break;
    }
    ++readAnew;
    printer.begin();
  }
  if (reader) {
    framesRead += reader->framesRead();
    printer.end(reader->number());
  }
  if (console.outputFailed()) status = 1;
  // A summary like "40 frames read, 12 beacons of KRVL2, 0 thrown away, read anew 1 time".
  printer.report(counted(framesRead, "frame", "frames") + " read, " + counted(beacons, "beacon", "beacons") +
                 " of KRVL2, " + std::to_string(thrownAway) + " thrown away, read anew " +
                 counted(readAnew, "time", "times"));
  return status;
}

}  // namespace krvl2::cli
