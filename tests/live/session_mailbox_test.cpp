// SPDX-License-Identifier: GPL-3.0-or-later
// The mailbox between a session's thread and a window's: everything handed
// over arrives in order, a burst wakes the window once, a followed capture's
// reading waits for the window instead of filling memory, and a window that
// stops taking beacons still hears why the session ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "live/session_mailbox.h"

namespace krvl2::live {
namespace {

using namespace std::chrono_literals;
using Kind = SessionEvent::Kind;

std::string describe(const SessionEvent& event) {
  switch (event.kind) {
    case Kind::Begin:
      return "begin " + event.subject;
    case Kind::Beacon:
      return "beacon " + std::to_string(event.number) + " " + event.text + "/" + event.record;
    case Kind::End:
      return "end " + std::to_string(event.number);
    case Kind::Tell:
      return event.subject + ": " + event.text;
  }
  return {};
}

std::vector<std::string> describe(const std::vector<SessionEvent>& events) {
  std::vector<std::string> lines;
  for (const SessionEvent& event : events) lines.push_back(describe(event));
  return lines;
}

TEST(SessionMailbox, ABurstWakesOnceAndIsTakenInOrderInHandfuls) {
  std::atomic<int> wakes{0};
  SessionMailbox mailbox([&] { ++wakes; });
  mailbox.begin("pass.kss");
  for (int i = 1; i <= 1000; ++i) mailbox.beacon(i, "frame" + std::to_string(i), "record");
  mailbox.tell("127.0.0.1:8001", "connection closed; trying again");
  EXPECT_EQ(wakes, 1);

  SessionMailbox::Taken first = mailbox.take(600);
  EXPECT_TRUE(first.more);
  SessionMailbox::Taken rest = mailbox.take(600);
  EXPECT_FALSE(rest.more);
  ASSERT_EQ(first.events.size() + rest.events.size(), 1002u);
  EXPECT_EQ(describe(first.events.front()), "begin pass.kss");
  EXPECT_EQ(describe(first.events[1]), "beacon 1 frame1/record");
  EXPECT_EQ(describe(rest.events[0]), "beacon 600 frame600/record");
  EXPECT_EQ(describe(rest.events.back()), "127.0.0.1:8001: connection closed; trying again");

  // Emptied, the next event wakes again.
  mailbox.end(1000);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(describe(mailbox.take(10).events), std::vector<std::string>{"end 1000"});
}

TEST(SessionMailbox, ASessionWaitsForRoomUntilBeaconsAreTakenOrAbandoned) {
  SessionMailbox mailbox([] {}, 3);
  std::atomic<int> handed{0};
  std::thread session([&] {
    for (int i = 1; i <= 5; ++i) {
      mailbox.beacon(i, "frame", "");
      ++handed;
    }
    mailbox.tell("pass.kss", "Read beyond end of file");
    mailbox.end(5);
  });
  // Three wait; the session waits for room for the fourth.
  for (int i = 0; i < 500 && handed < 3; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(handed, 3);
  EXPECT_EQ(mailbox.take(1).events.size(), 1u);
  for (int i = 0; i < 500 && handed < 4; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(handed, 4);

  // A window that wants no more beacons lets the session go on; what it
  // tells still arrives, the beacons do not.
  mailbox.abandon();
  session.join();
  EXPECT_EQ(describe(mailbox.take(100).events),
            (std::vector<std::string>{"pass.kss: Read beyond end of file", "end 5"}));
}

}  // namespace
}  // namespace krvl2::live
