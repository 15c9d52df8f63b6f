// SPDX-License-Identifier: GPL-3.0-or-later
// A KISS server of the test's own on 127.0.0.1, at a port the kernel gives:
// it takes one client at a time and sends it exactly the bytes the test
// chooses, so that a test can cut a frame in two or go away mid-stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "support/capture_builder.h"

namespace krvl2::testing {

class KissServer {
 public:
  // Listens at once, or only from listen() on when `listening` is false
  // (the port is still reserved for it: nothing else takes it meanwhile).
  explicit KissServer(bool listening = true);
  ~KissServer();
  KissServer(const KissServer&) = delete;
  KissServer& operator=(const KissServer&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void listen();
  // Waits for a client; false when none came within `limit`.
  bool accept(std::chrono::milliseconds limit);
  // Sends to the client; false when it is gone.
  bool send(const Bytes& bytes);
  // Ends the connection with the client.
  void disconnect();

 private:
  int listener_ = -1;
  int client_ = -1;
  int port_ = 0;
};

}  // namespace krvl2::testing
