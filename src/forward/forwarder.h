// SPDX-License-Identifier: GPL-3.0-or-later
// Forwarding: the receptions in the archive's outbox sent to each server by
// a thread of that server's own, beside whatever fills the outbox. Nothing
// that receives or stores a beacon ever waits for a server: a server that
// hangs holds only its own thread.
//
// Each server's answer decides: a 2xx takes the reception out of the
// outbox; a 4xx (but 408 and 429, which ask to come back later) or a
// redirect refuses it for good, and its answer is kept; anything else (a
// 5xx, no connection, no answer within the time-out, a dropped
// connection) leaves it waiting, and the server is left alone for a pause
// that doubles from a second up to five minutes while it keeps failing.
// A start tries everything that waits at once, until the server fails.
// A server is told about in one line when it fails and when it answers
// again, not at every try.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "forward/http_post.h"
#include "forward/sids_request.h"

namespace krvl2::forward {

struct ForwardSettings {
  // The servers, as given (a user and password included).
  std::vector<std::string> urls;
  Station station;
  HttpTimeouts timeouts;
  // The first pause after a failure, and the longest.
  std::chrono::milliseconds firstPause{1000};
  std::chrono::milliseconds longestPause{300000};
  // How often a server's thread looks for new receptions in the outbox.
  std::chrono::milliseconds poll{500};
};

// What a server's thread did, for the summary.
struct ForwardCounts {
  std::string server;  // its address without user and password
  std::int64_t sent = 0;
  std::int64_t refused = 0;
  std::int64_t waiting = 0;  // in the outbox when asked
};

class Forwarder {
 public:
  // Told from the servers' threads: a subject (a server) and what happened.
  using Notice = std::function<void(const std::string& subject, const std::string& message)>;

  // Starts a thread for each server, each with a connection of its own to
  // the archive at `archivePath`. Throws the archive's failure.
  Forwarder(const std::string& archivePath, ForwardSettings settings, Notice notice);
  ~Forwarder();
  Forwarder(const Forwarder&) = delete;
  Forwarder& operator=(const Forwarder&) = delete;

  // The servers as the outbox names them, each once.
  static std::vector<std::string> outboxNames(const std::vector<std::string>& urls);

  // Each server's thread ends once nothing waits for it, or once it has
  // failed for longer than `patience` in a row: for a run over captures,
  // which ends.
  void endWhenDone(std::chrono::milliseconds patience);
  // Whether every thread has ended.
  bool done() const;
  // Ends every thread at once: a request under way is given up, and what
  // was not answered waits in the outbox.
  void stop();
  // After stop(): each server's counts.
  std::vector<ForwardCounts> counts() const;

 private:
  class Server;
  ForwardSettings settings_;
  std::vector<std::unique_ptr<Server>> servers_;
};

}  // namespace krvl2::forward
