// SPDX-License-Identifier: GPL-3.0-or-later
// A satellite team's server of the test's own, on 127.0.0.1 at a port the
// kernel gives: it records every request it receives (its method and
// target, as sent) and answers each as the test says: a status with a
// text, no answer at all (a server that hangs), or a dropped connection. It
// can go down (nothing listens: connections are refused) and come back on
// the same port.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krvl2::testing {

struct SidsReply {
  enum class Kind { Answer, Hang, Drop };
  Kind kind = Kind::Answer;
  int status = 201;
  std::string text = "accepted";
};

class SidsServer {
 public:
  // The reply to a request, given its target ("/sids?noradID=...").
  using Replies = std::function<SidsReply(const std::string& target)>;

  explicit SidsServer(Replies replies = {});
  ~SidsServer();
  SidsServer(const SidsServer&) = delete;
  SidsServer& operator=(const SidsServer&) = delete;

  std::string url(const std::string& path = "/sids") const;
  int port() const { return port_; }

  void setReplies(Replies replies);
  // Stops listening (connections are refused), and listens again.
  void goDown();
  void comeBack();

  // Every request so far, "POST /sids?..." each, in the order they came.
  std::vector<std::string> requests() const;
  // The requests' targets' query parameter `name`: the values as sent.
  std::vector<std::string> values(const std::string& name) const;

 private:
  void listenOn();
  void acceptLoop(int listener);
  void serve(int client);

  int port_ = 0;
  int listener_ = -1;
  std::atomic<bool> closing_{false};
  mutable std::mutex mutex_;
  Replies replies_;
  std::vector<std::string> requests_;
  std::vector<int> clients_;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;
};

// The value of query parameter `name` in a request line, as sent; empty when
// it has none.
std::string queryValue(const std::string& request, const std::string& name);

}  // namespace krvl2::testing
