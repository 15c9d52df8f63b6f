// SPDX-License-Identifier: GPL-3.0-or-later
#include "forward/http_post.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#ifndef KRVL2_VERSION
// Used in the User-Agent after "krvl2-dump/" when the build defines no version.
#define KRVL2_VERSION "unknown"
#endif

namespace krvl2::forward {

namespace {

// What is kept of an answer's body.
constexpr std::size_t kAnswerKept = 300;

struct EasyFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct Exchange {
  std::string body;
  const std::atomic<bool>* stop = nullptr;
};

// Keeps at most kAnswerKept bytes of the body but returns the full count, since libcurl takes a
// smaller return as an error and ends the transfer.
std::size_t keepBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  if (exchange.body.size() < kAnswerKept) exchange.body.append(data, std::min(bytes, kAnswerKept - exchange.body.size()));
  return bytes;
}

// A non-zero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; libcurl calls this during
// the transfer even while no data moves, so a stop also ends a connection that hangs.
int stopWhenAsked(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stop->load() ? 1 : 0;
}

// An answer's text on one line of printable characters.
std::string printable(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\r' || byte == '\n' || byte == '\t') {
      // Line breaks and tabs become one space, never two in a row and never at the start; other
      // controls and DEL are dropped: "a\r\n\tb" gives "a b".
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else if (byte >= 0x20 && byte != 0x7F) {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string withoutSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  // Every occurrence of the password becomes "***"; an empty secret would match everywhere, which
  // is why it returns early above.
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) text.replace(at, secret.size(), "***");
  return text;
}

}  // namespace

HttpAnswer httpPost(const std::string& url, const HttpTimeouts& timeouts, const std::atomic<bool>& stop,
                    const std::string& secret) {
  static std::once_flag initialised;
  // libcurl's global setup is not thread-safe, and every server's thread calls httpPost, so it
  // runs once for the process.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpAnswer answer;
  const std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
  if (!handle) {
    answer.text = "cannot start an HTTP request (out of memory)";
    return answer;
  }
  CURL* curl = handle.get();
  Exchange exchange;
  exchange.stop = &stop;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // An empty body of size 0: everything the convention sends is in the query.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // No signals from libcurl, as the library requires when several threads run transfers with
  // time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.whole.count()));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "krvl2-dump/" KRVL2_VERSION);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &keepBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  // Progress must be on, or the transfer-info callback is never called.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stopWhenAsked);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  const CURLcode result = curl_easy_perform(curl);
  // An abort by callback counts as stopped only when `stop` is set.
  if (result == CURLE_ABORTED_BY_CALLBACK && stop.load()) {
    answer.stopped = true;
    answer.text = "stopped";
    return answer;
  }
  if (result != CURLE_OK) {
    answer.text = withoutSecret(printable(error[0] ? error : curl_easy_strerror(result)), secret);
    return answer;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<int>(status);
  answer.text = withoutSecret(printable(exchange.body), secret);
  // For a redirect the body is replaced by where it points, with the password taken out; the
  // forwarder refuses such a reception for good.
  if (status >= 300 && status < 400) {
    char* location = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
    answer.text = "redirected" + std::string(location ? " to " + withoutSecret(location, secret) : "") +
                  ", which is not followed";
  }
  return answer;
}

}  // namespace krvl2::forward
