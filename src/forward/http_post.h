// SPDX-License-Identifier: GPL-3.0-or-later
// One HTTP or HTTPS POST without a body, through libcurl: certificates
// checked against the system's store, a time to connect and a time for the
// whole exchange, no redirect followed (a server that sends the frame
// elsewhere gets no say in where it goes), and a way to give up at once when
// the program stops.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace krvl2::forward {

struct HttpTimeouts {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds whole{30000};
};

struct HttpAnswer {
  // The server's status, when it answered; else `text` says why not.
  std::optional<int> status;
  // The start of what it answered, as printable text; or the failure.
  std::string text;
  // Given up because `stop` was set.
  bool stopped = false;
};

// Posts to `url`. Never throws for what the network does; `secret` (the
// address's password) is taken out of every text given back.
HttpAnswer httpPost(const std::string& url, const HttpTimeouts& timeouts, const std::atomic<bool>& stop,
                    const std::string& secret);

}  // namespace krvl2::forward
