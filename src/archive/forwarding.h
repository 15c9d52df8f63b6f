// SPDX-License-Identifier: GPL-3.0-or-later
// The station's outbox: the archive keeps, for each reception and each
// server it is forwarded to, whether it still waits, was accepted or was
// refused, so that nothing received is lost to a server that is down and
// nothing is sent for ever to one that refuses it. A stop and a start lose
// nothing: what waits is in the archive.
//
// A reception goes into the outbox in the transaction that stores it, and
// only when it carries a reception time (the servers need one). A server is
// named by its address without a user or a password, which the archive
// never holds. Both engines keep it: a table `forwarding` beside the
// receptions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krvl2::archive {

// The states of a reception's forwarding to a server.
inline constexpr std::string_view kForwardWaiting = "waiting";
inline constexpr std::string_view kForwardSent = "sent";
inline constexpr std::string_view kForwardRefused = "refused";

struct ForwardingQueued {
  std::int64_t queued = 0;   // receptions put in the outbox (for one server or more)
  std::int64_t untimed = 0;  // receptions without a reception time, not forwarded
  ForwardingQueued& operator+=(const ForwardingQueued& other) {
    queued += other.queued;
    untimed += other.untimed;
    return *this;
  }
};

// A reception that waits to be forwarded to a server.
struct OutboxItem {
  std::int64_t receptionId = 0;
  std::int64_t tries = 0;
  std::int64_t rxTimeMs = 0;
  std::string frame;  // its bytes, KISS escapes removed
};

// How a try ended.
struct ForwardAnswer {
  std::string_view state;            // kForwardWaiting (tried again), kForwardSent or kForwardRefused
  std::int64_t nextTryMs = 0;        // when waiting: not before then
  std::optional<int> httpStatus;     // the server's, when it answered
  std::string text;                  // what it answered, or why there was no answer
};

struct OutboxCounts {
  std::int64_t waiting = 0;
  std::int64_t sent = 0;
  std::int64_t refused = 0;
};

// A reception's forwarding to one server, as a copy of the archive carries
// it: the reception is the frame `number` of its capture.
struct CopiedForwarding {
  std::int64_t number = 0;
  std::string url;
  std::string state;
  std::int64_t tries = 0;
  std::int64_t nextTryMs = 0;
  std::optional<std::string> lastTryUtc;
  std::optional<std::int64_t> httpStatus;
  std::optional<std::string> answer;
  std::string station;  // that forwards it, in an archive of many ("" in a file)
};

// The outbox of a forwarder: a connection of its own to the archive.
class Outbox {
 public:
  virtual ~Outbox() = default;

  // The receptions that wait for `url` and are due at `nowMs`, the longest
  // due first, at most `limit`.
  virtual std::vector<OutboxItem> due(const std::string& url, std::int64_t nowMs, int limit) = 0;
  // When the next reception waiting for `url` is due; nothing when none waits.
  virtual std::optional<std::int64_t> nextDue(const std::string& url) = 0;
  // Keeps how a try of reception `receptionId` to `url` ended.
  virtual void record(const std::string& url, std::int64_t receptionId, const ForwardAnswer& answer) = 0;
  virtual OutboxCounts counts(const std::string& url) = 0;
};

// The outbox of the archive that `location` names (as openArchive() takes
// it), made or brought up to date when needed, as the station `station`
// (its callsign) sees it: in an archive that many stations share, the
// receptions that it put there (and those a copy brought without a
// station). Throws its failure, the location's password never in it.
std::unique_ptr<Outbox> openOutbox(const std::string& location, const std::string& station = {});

// The time of a try as the outbox keeps it.
std::string forwardTryUtcText();

}  // namespace krvl2::archive
