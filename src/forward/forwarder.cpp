// SPDX-License-Identifier: GPL-3.0-or-later
#include "forward/forwarder.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>

#include "archive/forwarding.h"
#include "beacon/calendar.h"
#include "capture/failure.h"

namespace krvl2::forward {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Receptions taken from the outbox at a time.
constexpr int kBatch = 32;

// Wall-clock milliseconds since the epoch, the scale of the outbox's due times and of nextTryMs;
// the steady Clock only times pauses and the patience.
std::int64_t nowMillis() {
  return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The password in `url`, URL-decoded by libcurl, handed to httpPost so that it is taken out of
// every answer text; empty when the address has none or does not parse.
std::string passwordOf(const std::string& url) {
  CURLU* handle = curl_url();
  std::string password;
  if (handle && curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_PASSWORD, &text, CURLU_URLDECODE) == CURLUE_OK && text) {
      password = text;
      curl_free(text);
    }
  }
  curl_url_cleanup(handle);
  return password;
}

// How an answer is kept and told: the failure text alone when no status came, else "HTTP 503:
// text", or just "HTTP 503" when the body was empty.
std::string answerText(const HttpAnswer& answer) {
  if (!answer.status) return answer.text;
  return "HTTP " + std::to_string(*answer.status) + (answer.text.empty() ? "" : ": " + answer.text);
}

}  // namespace

// One server: its thread, its connection to the outbox, and its counts.
class Forwarder::Server {
 public:
  // url_ is declared before name_ and secret_, which are derived from it, and the thread starts
  // last, once every member it reads is set. settings_ refers to the Forwarder's own settings,
  // which outlive the servers.
  Server(const std::string& archivePath, std::string url, const ForwardSettings& settings, Notice notice)
      : url_(std::move(url)),
        name_(redactedUrl(url_)),
        secret_(passwordOf(url_)),
        settings_(settings),
        notice_(std::move(notice)),
        outbox_(archive::openOutbox(archivePath, settings.station.callsign)) {
    thread_ = std::thread([this] { run(); });
  }

  ~Server() { stop(); }

  void endWhenDone(milliseconds patience) {
    {
      const std::lock_guard lock(mutex_);
      patience_ = patience;
      endWhenDone_ = true;
    }
    wake_.notify_all();
  }

  // Sets stopping_ for the loop and its pauses, and abort_ for a request under way in httpPost,
  // then joins. A second call, from the Forwarder's stop() and then the destructor, finds the
  // thread no longer joinable.
  void stop() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    abort_ = true;
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  bool done() const { return ended_.load(); }

  // sent_ and refused_ are written by the server's thread and read here, as the header says, after
  // stop(); a waiting count the outbox cannot give is reported as -1.
  ForwardCounts counts() {
    ForwardCounts counts;
    counts.server = name_;
    counts.sent = sent_;
    counts.refused = refused_;
    try {
      counts.waiting = outbox_->counts(name_).waiting;
    } catch (const Failure&) {
      counts.waiting = -1;
    }
    return counts;
  }

 private:
  // Waits until `until`, a stop or a change of plan; false on a stop.
  bool pauseUntil(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    wake_.wait_until(lock, until, [&] { return stopping_; });
    return !stopping_;
  }

  bool stopping() {
    const std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Whether a run that ends should end now: nothing waits, or the server
  // has failed for longer than the patience.
  bool finished(bool anythingWaits) {
    const std::lock_guard lock(mutex_);
    if (!endWhenDone_) return false;
    if (!anythingWaits) return true;
    // Patience counts from the first failure in a row, and any answer that is not a failure resets
    // it: failing for 10 s with a patience of 5 s ends the run.
    return failingSince_ && Clock::now() - *failingSince_ >= patience_;
  }

  void run() {
    while (!stopping()) {
      std::vector<archive::OutboxItem> items;
      std::optional<std::int64_t> next;
      try {
        // A run begins with everything that waits, whenever it was to be
        // tried next: the server may be back. Its own failures set the pace.
        items = outbox_->due(name_, fromTheStart_ ? std::numeric_limits<std::int64_t>::max() : nowMillis(), kBatch);
        // Only when nothing is due is the earliest later try asked for, to shorten the wait below.
        if (items.empty()) next = outbox_->nextDue(name_);
        archiveWorks();
      } catch (const Failure& failure) {
        archiveFails(failure.message());
        // An archive that cannot be used is tried again every two seconds; archiveFails() tells
        // each distinct message once.
        if (!pauseUntil(Clock::now() + std::chrono::seconds(2))) break;
        continue;
      }
      if (items.empty()) {
        // `next` has a value only when a reception still waits with a later try time, so a run
        // that ends counts it as waiting.
        if (finished(next.has_value())) break;
        auto wait = settings_.poll;
        // Waits for the poll interval or until the next due try, whichever comes first: a poll of
        // 500 ms and a try due in 120 ms waits 120 ms; a due time already past waits 0.
        if (next) wait = std::min(wait, milliseconds(std::max<std::int64_t>(0, *next - nowMillis())));
        if (!pauseUntil(Clock::now() + wait)) break;
        continue;
      }
      for (const archive::OutboxItem& item : items) {
        if (stopping()) break;
        // A pause means the server failed: the rest of the batch is left, and the next round asks
        // the outbox by the current time, since send() has cleared fromTheStart_.
        const std::optional<milliseconds> pause = send(item);
        if (pause) {
          if (finished(true)) {
            ended_ = true;
            return;
          }
          if (!pauseUntil(Clock::now() + *pause)) break;
          break;
        }
      }
    }
    ended_ = true;
  }

  // Sends one reception and keeps the answer: the pause to make before the
  // next try when the server failed.
  std::optional<milliseconds> send(const archive::OutboxItem& item) {
    const std::string request = sidsRequestUrl(url_, settings_.station, item.rxTimeMs, item.frame);
    const HttpAnswer answer = httpPost(request, settings_.timeouts, abort_, secret_);
    // A stopped request records nothing, so the reception stays in the outbox as it was.
    if (answer.stopped) return std::nullopt;
    archive::ForwardAnswer kept;
    kept.httpStatus = answer.status;
    kept.text = answerText(answer);
    const int status = answer.status.value_or(0);
    std::optional<milliseconds> pause;
    if (status >= 200 && status < 300) {
      kept.state = archive::kForwardSent;
    } else if ((status >= 300 && status < 500) && status != 408 && status != 429) {
      kept.state = archive::kForwardRefused;
    } else {
      kept.state = archive::kForwardWaiting;
      fromTheStart_ = false;
      ++failures_;
      milliseconds next = settings_.firstPause;
      // The pause doubles with each failure in a row, up to the cap: with 1 s first and 300 s
      // longest, failures 1, 2 and 3 give 1, 2 and 4 s, the ninth 256 s and the tenth 300 s.
      for (int i = 1; i < failures_ && next < settings_.longestPause; ++i) next *= 2;
      pause = std::min(next, settings_.longestPause);
      kept.nextTryMs = nowMillis() + pause->count();
    }
    // The answer is stored before any count or notice, and keep() retries until the archive takes
    // it or a stop comes.
    keep(item, kept);
    if (!pause) {
      if (failures_ > 0) notice_(name_, "answers again");
      failures_ = 0;
      const std::lock_guard lock(mutex_);
      failingSince_.reset();
    } else {
      // Only the first failure in a row is told; the next answer that is not a failure tells
      // "answers again" and resets the count.
      if (failures_ == 1) {
        notice_(name_, "cannot take the frames (" + kept.text + "); they wait in the archive and are sent again");
      }
      const std::lock_guard lock(mutex_);
      if (!failingSince_) failingSince_ = Clock::now();
    }
    if (kept.state == archive::kForwardSent) ++sent_;
    if (kept.state == archive::kForwardRefused) {
      ++refused_;
      notice_(name_, "refused the frame received at " + isoUtcText(item.rxTimeMs, true) + " (" + kept.text +
                         "); it is not sent again");
    }
    return pause;
  }

  // Keeps the answer, waiting for the archive as long as it takes: an
  // answer lost would only send the reception once more.
  void keep(const archive::OutboxItem& item, const archive::ForwardAnswer& answer) {
    for (;;) {
      try {
        outbox_->record(name_, item.receptionId, answer);
        archiveWorks();
        return;
      } catch (const Failure& failure) {
        archiveFails(failure.message());
        if (!pauseUntil(Clock::now() + std::chrono::seconds(1))) return;
      }
    }
  }

  void archiveFails(const std::string& message) {
    // A failure repeated with the same message is told once; archiveWorks() clears it, so a later
    // failure is told again.
    if (message == archiveFailure_) return;
    archiveFailure_ = message;
    notice_(name_, "the archive's outbox cannot be used (" + message + "); tried again");
  }

  void archiveWorks() { archiveFailure_.clear(); }

  std::string url_;
  std::string name_;
  std::string secret_;
  const ForwardSettings& settings_;
  Notice notice_;
  std::unique_ptr<archive::Outbox> outbox_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool endWhenDone_ = false;
  milliseconds patience_{0};
  std::optional<Clock::time_point> failingSince_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> ended_{false};
  // Failures in a row, read and written only by the server's thread.
  int failures_ = 0;
  // True until the first failure, so a start takes every waiting reception whatever its next try
  // time.
  bool fromTheStart_ = true;
  std::int64_t sent_ = 0;
  std::int64_t refused_ = 0;
  std::string archiveFailure_;
  std::thread thread_;
};

// Servers are told apart by their redacted address, so two URLs that differ only in user or
// password make one server, with the first one's password.
Forwarder::Forwarder(const std::string& archivePath, ForwardSettings settings, Notice notice)
    : settings_(std::move(settings)) {
  // A server given twice is one server: its outbox is one.
  std::vector<std::string> names;
  for (const std::string& url : settings_.urls) {
    const std::string name = redactedUrl(url);
    if (std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.push_back(name);
    servers_.push_back(std::make_unique<Server>(archivePath, url, settings_, notice));
  }
}

Forwarder::~Forwarder() { stop(); }

std::vector<std::string> Forwarder::outboxNames(const std::vector<std::string>& urls) {
  std::vector<std::string> names;
  for (const std::string& url : urls) {
    const std::string name = redactedUrl(url);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

void Forwarder::endWhenDone(milliseconds patience) {
  for (auto& server : servers_) server->endWhenDone(patience);
}

bool Forwarder::done() const {
  return std::all_of(servers_.begin(), servers_.end(), [](const auto& server) { return server->done(); });
}

void Forwarder::stop() {
  for (auto& server : servers_) server->stop();
}

std::vector<ForwardCounts> Forwarder::counts() const {
  std::vector<ForwardCounts> all;
  for (const auto& server : servers_) all.push_back(server->counts());
  return all;
}

}  // namespace krvl2::forward
