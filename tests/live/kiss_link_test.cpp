// SPDX-License-Identifier: GPL-3.0-or-later
// The link to a modem's KISS server: every address of a name is tried, also
// when the first fails only after connect() has returned, and a connection
// notices a host that vanished within about a minute.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "kiss_server.h"
#include "live/kiss_link.h"

namespace krvl2::testing {
namespace {

using namespace std::chrono_literals;

// Opens the link and waits while it connects, as a session does.
live::KissLink::State connect(live::KissLink& link) {
  link.open();
  for (int step = 0; step < 20 && link.state() == live::KissLink::State::Connecting; ++step) {
    pollfd watched{link.descriptor(), link.events(), 0};
    if (::poll(&watched, 1, 5000) != 1) break;
    link.finishConnecting();
  }
  return link.state();
}

int socketOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
  return value;
}

// localhost is ::1 first, then 127.0.0.1, on Debian; a modem listening on
// IPv4 alone refuses the first only once connect() has returned.
TEST(KissLink, TriesEveryAddressOfANameInTurn) {
  KissServer server;
  const std::string port = std::to_string(server.port());
  live::KissLink link = live::KissLink::tcp("localhost:" + port, {"[::1]:" + port, "127.0.0.1:" + port});
  ASSERT_EQ(connect(link), live::KissLink::State::Open) << link.error();
  EXPECT_TRUE(server.accept(5s));

  // None takes it: the last refusal is said.
  KissServer none(false);
  const std::string closed = std::to_string(none.port());
  live::KissLink refused = live::KissLink::tcp("x", {"[::1]:" + closed, "127.0.0.1:" + closed});
  EXPECT_EQ(connect(refused), live::KissLink::State::Closed);
  EXPECT_EQ(refused.error(), "Connection refused");
}

TEST(KissLink, NoticesAVanishedHostWithinAMinute) {
  KissServer server;
  live::KissLink link = live::KissLink::tcp(server.address());
  ASSERT_EQ(connect(link), live::KissLink::State::Open) << link.error();
  const int fd = link.descriptor();
  EXPECT_EQ(socketOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle = socketOption(fd, IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = socketOption(fd, IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = socketOption(fd, IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_LE(idle + interval * probes, 75) << idle << " + " << interval << " x " << probes;
}

}  // namespace
}  // namespace krvl2::testing
