// SPDX-License-Identifier: GPL-3.0-or-later
#include "sids_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace krvl2::testing {

SidsServer::SidsServer(Replies replies) : replies_(std::move(replies)) {
  if (!replies_) replies_ = [](const std::string&) { return SidsReply{}; };
  listenOn();
}

SidsServer::~SidsServer() {
  closing_ = true;
  goDown();
  {
    const std::lock_guard lock(mutex_);
    for (const int client : clients_) ::shutdown(client, SHUT_RDWR);
  }
  for (std::thread& handler : handlers_) {
    if (handler.joinable()) handler.join();
  }
}

std::string SidsServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void SidsServer::setReplies(Replies replies) {
  const std::lock_guard lock(mutex_);
  replies_ = std::move(replies);
}

void SidsServer::listenOn() {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
    throw std::runtime_error("the test's server cannot listen");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  listener_ = listener;
  acceptor_ = std::thread([this, listener] { acceptLoop(listener); });
}

void SidsServer::goDown() {
  if (listener_ < 0) return;
  ::shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listener_);
  listener_ = -1;
}

void SidsServer::comeBack() {
  if (listener_ < 0) listenOn();
}

void SidsServer::acceptLoop(int listener) {
  for (;;) {
    const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const std::lock_guard lock(mutex_);
    clients_.push_back(client);
    handlers_.emplace_back([this, client] { serve(client); });
  }
}

void SidsServer::serve(int client) {
  std::string received;
  char buffer[4096];
  for (;;) {
    // A request head, which is all a post without a body is.
    const auto end = received.find("\r\n\r\n");
    if (end == std::string::npos) {
      const auto got = ::read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    const std::string request = received.substr(0, received.find("\r\n"));
    received.erase(0, end + 4);
    SidsReply reply;
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
      const auto space = request.find(' ');
      const std::string target = request.substr(space + 1, request.rfind(' ') - space - 1);
      reply = replies_(target);
    }
    if (reply.kind == SidsReply::Kind::Drop) break;
    if (reply.kind == SidsReply::Kind::Hang) {
      // Until the client gives up, or the test ends.
      while (!closing_ && ::read(client, buffer, sizeof buffer) > 0) {
      }
      break;
    }
    const std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Type: text/plain\r\n" +
                               "Content-Length: " + std::to_string(reply.text.size()) + "\r\n\r\n" + reply.text;
    if (::write(client, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) break;
  }
  const std::lock_guard lock(mutex_);
  std::erase(clients_, client);
  ::close(client);
}

std::vector<std::string> SidsServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> SidsServer::values(const std::string& name) const {
  std::vector<std::string> values;
  for (const std::string& request : requests()) values.push_back(queryValue(request, name));
  return values;
}

std::string queryValue(const std::string& request, const std::string& name) {
  const auto query = request.find('?');
  if (query == std::string::npos) return {};
  const std::string target = request.substr(query + 1, request.rfind(' ') - query - 1);
  std::size_t at = 0;
  while (at <= target.size()) {
    const auto next = std::min(target.find('&', at), target.size());
    const std::string pair = target.substr(at, next - at);
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = next + 1;
  }
  return {};
}

}  // namespace krvl2::testing
