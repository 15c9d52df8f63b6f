// SPDX-License-Identifier: GPL-3.0-or-later
#include "kiss_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace krvl2::testing {

// Binds an IPv4 loopback socket at a kernel-chosen port and reads that port back, so the port is
// reserved before listen(); ignoring SIGPIPE keeps a write to a vanished client from ending the
// test process.
KissServer::KissServer(bool listening) {
  ::signal(SIGPIPE, SIG_IGN);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads the chosen one.
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Bound but not listening: a client is refused, as by a modem not started.
  if (listening) listen();
}

KissServer::~KissServer() {
  disconnect();
  if (listener_ >= 0) ::close(listener_);
}

void KissServer::listen() {
  if (::listen(listener_, 4) != 0) throw std::runtime_error("listen failed");
}

bool KissServer::accept(std::chrono::milliseconds limit) {
  // Closing any earlier client first keeps one connection at a time; a poll timeout (0) or error
  // (-1) gives false.
  disconnect();
  pollfd waiting{listener_, POLLIN, 0};
  if (::poll(&waiting, 1, static_cast<int>(limit.count())) != 1) return false;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return client_ >= 0;
}

bool KissServer::send(const Bytes& bytes) {
  std::size_t done = 0;
  // send may take fewer bytes than asked, so the loop resumes at `done` until all are out; 0 or an
  // error means the client is gone.
  while (done < bytes.size()) {
    const auto sent = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

void KissServer::disconnect() {
  if (client_ >= 0) ::close(client_);
  // Resetting to -1 lets a second disconnect, or the destructor after one, close nothing twice.
  client_ = -1;
}

}  // namespace krvl2::testing
