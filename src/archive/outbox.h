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
// never holds. The few statements here are plain SQL with parameters, so
// that any engine of the archive can run them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/sqlite.h"

namespace krvl2::archive {

class Archive;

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

// Within a transaction that writes: puts the receptions from id
// `firstReceptionId` on into the outbox of each of `urls`. Those without a
// reception time are counted instead.
ForwardingQueued queueForForwarding(Database& database, std::int64_t firstReceptionId,
                                    const std::vector<std::string>& urls);

// Takes a reception's forwarding back, with the reception (a capture that
// grew replaced it by the one its longer content gives).
void forgetForwarding(Database& database, std::int64_t receptionId);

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

// The outbox of a forwarder: a connection of its own to the archive.
class Outbox {
 public:
  // Opens the archive at `archivePath` (made when missing) and brings it up
  // to date. Throws its failure.
  explicit Outbox(const std::string& archivePath);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // The receptions that wait for `url` and are due at `nowMs`, the longest
  // due first, at most `limit`.
  std::vector<OutboxItem> due(const std::string& url, std::int64_t nowMs, int limit);
  // When the next reception waiting for `url` is due; nothing when none waits.
  std::optional<std::int64_t> nextDue(const std::string& url);
  // Keeps how a try of reception `receptionId` to `url` ended.
  void record(const std::string& url, std::int64_t receptionId, const ForwardAnswer& answer);
  OutboxCounts counts(const std::string& url);

 private:
  std::unique_ptr<Archive> archive_;
  Statement due_;
  Statement nextDue_;
  Statement record_;
  Statement counts_;
};

}  // namespace krvl2::archive
