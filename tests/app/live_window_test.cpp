// SPDX-License-Identifier: GPL-3.0-or-later
// The window following a source that grows, as a person watches it during a
// pass: a capture that a test writes in pieces, and a modem that is a KISS
// server of the test's own on 127.0.0.1. What the window shows at each moment
// is compared with the same capture opened whole in a second window and
// stepped to the same frame; what was recorded is opened afterwards and must
// be what was shown.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "capture/kss_reader.h"
#include "live/kiss_server.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"
#include "window_view.h"

namespace krvl2::testing {
namespace {

using namespace std::chrono_literals;

// Handles the window's events until `condition` holds; false when it does not
// within `limit`.
bool settleUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  return QTest::qWaitFor(condition, static_cast<int>(limit.count()));
}

// A beacon whose readings differ from those of its neighbours.
BeaconBuilder beacon(int i) {
  return satelliteFrame()
      .to("QST")
      .withSequence(static_cast<std::uint16_t>(i))
      .withObcTime(1546336800u + 30u * static_cast<unsigned>(i))
      .withBatteryMv(static_cast<std::uint16_t>(8000 + i))
      .withRssi(static_cast<std::uint16_t>(920 + i % 40));
}

std::uint64_t receivedAt(int i) { return unixMillis(2021, 4, 10, 12, 0, 0) + 30000u * static_cast<unsigned>(i); }

void append(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

class LiveWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Exports would go to the start directory.
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(start_.path());
  }
  void TearDown() override { std::filesystem::current_path(previousDirectory_); }

  LiveSourceSettings following(const std::string& capture) const {
    LiveSourceSettings settings;
    settings.follow = capture;
    return settings;
  }
  LiveSourceSettings receiving(const KissServer& server, const std::string& record) const {
    LiveSourceSettings settings;
    settings.reception.kissTcp = server.address();
    settings.reception.record = record;
    return settings;
  }

  // `live` and the capture `path` opened whole in `whole`, each at `frame`.
  void expectSameAtFrame(TestWindow& live, TestWindow& whole, std::int32_t frame) {
    SCOPED_TRACE(frame);
    if (live.state().SelectedFrame != frame) live.goTo(frame);
    whole.goTo(frame);
    EXPECT_EQ(live.view(), whole.view());
  }

  TempDir start_;
  TempDir files_;

 private:
  std::filesystem::path previousDirectory_;
};

TEST_F(LiveWindowTest, FollowsACaptureWrittenInPiecesAsItWouldShowItOpenedWhole) {
  // Beacons with their time stamps (one in the text form, one nominal-mode
  // beacon), other stations' frames between them.
  CaptureBuilder whole;
  for (int i = 1; i <= 9; ++i) {
    if (i == 4) {
      whole.textTimestamp("2021-04-10 12:01:30.000 UTC");
    } else {
      whole.timestamp(receivedAt(i));
    }
    whole.frame(i == 6 ? beacon(i).withMode(0x01).bytes() : beacon(i).bytes());
    if (i % 3 == 0) whole.frame(otherStationFrame("DK0WCY", "beacon " + std::to_string(i)));
  }
  const Bytes bytes = whole.bytes();
  const std::string followed = files_.file("pass.kss");
  append(followed, {});

  TestWindow live;
  live.form->followLiveSource(following(followed));
  // Nothing yet: the picture, and the path line says what the window waits for.
  WindowView waiting = live.view();
  EXPECT_TRUE(waiting.pictureShown);
  EXPECT_FALSE(waiting.selectorShown);
  EXPECT_FALSE(waiting.exportEnabled);
  EXPECT_EQ(waiting.pathLine, QString::fromStdString(" Waiting for KRVL2 beacons in " + followed));
  for (const QString& line : waiting.lines) EXPECT_TRUE(line.contains(" hidden: ")) << line.toStdString();

  // Cuts: inside the first record, after one beacon, inside a beacon, after
  // the nominal-mode one, and the end.
  const std::size_t cuts[] = {5, 80, 200, 420, bytes.size()};
  TestWindow opened;
  std::size_t written = 0;
  for (const std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    append(followed, slice(bytes, written, cut));
    written = cut;
    // The same bytes opened whole, at its last frame.
    opened.open(followed);
    const std::int32_t count = opened.state().SatelliteFrameCount;
    if (count == 0) {
      QTest::qWait(500);
      EXPECT_EQ(live.view(), waiting);
      continue;
    }
    ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == count; }))
        << live.state().SatelliteFrameCount << " of " << count;
    opened.key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(live.view(), opened.view());
  }
  ASSERT_EQ(live.state().SatelliteFrameCount, 9);
  // Every frame shows as in the capture opened whole.
  for (const std::int32_t frame : {1, 4, 6, 7, 9}) expectSameAtFrame(live, opened, frame);
  EXPECT_TRUE(live.reporter.messages.empty());
}

TEST_F(LiveWindowTest, AFrameSteppedBackToStaysWhileBeaconsComeAndTheLastMovesOn) {
  const std::string followed = files_.file("pass.kss");
  CaptureBuilder first;
  for (int i = 1; i <= 5; ++i) first.timestamp(receivedAt(i)).frame(beacon(i).bytes());
  first.writeTo(followed);

  TestWindow live;
  live.form->followLiveSource(following(followed));
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 5; }));
  EXPECT_EQ(live.state().SelectedFrame, 5);
  live.key(Qt::Key_Down);
  live.key(Qt::Key_Down);
  const WindowView back = live.view();
  ASSERT_EQ(back.selectedFrame, 3);

  CaptureBuilder more;
  for (int i = 6; i <= 8; ++i) more.timestamp(receivedAt(i)).frame(beacon(i).bytes());
  append(followed, more.bytes());
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 8; }));
  // Only the count and the selector's range grew.
  WindowView expected = back;
  expected.lines[3] = "Label4 shown:  This file contains  8  frames";
  expected.selectorMaximum = 8;
  expected.frameCount = 8;
  EXPECT_EQ(live.view(), expected);

  // Back at the last frame, the window moves on with the next beacon.
  live.pressUp(5);
  ASSERT_EQ(live.state().SelectedFrame, 8);
  append(followed, CaptureBuilder().timestamp(receivedAt(9)).frame(beacon(9).bytes()).bytes());
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 9; }));
  EXPECT_EQ(live.state().SelectedFrame, 9);
  EXPECT_EQ(live.line(1)->text(), "9");
  EXPECT_EQ(live.line(7)->text(), " Sequence number: 9");
}

// A modem not up yet, a connection that drops inside a frame, then a burst of
// ten thousand frames: the window says each turn in its path line, ends with
// every beacon, and the record opened afterwards is what was shown.
TEST_F(LiveWindowTest, AModemThatStartsLateDropsInsideAFrameAndSendsABurst) {
  KissServer server(false);
  const std::string record = files_.file("pass.kss");
  const QString link = QString::fromStdString(server.address());
  TestWindow live;
  live.form->followLiveSource(receiving(server, record));
  EXPECT_EQ(live.pathLine()->text(),
            QStringLiteral(" Waiting for KRVL2 beacons from %1; recording to %2").arg(link, QString::fromStdString(record)));
  // What the session says of its link (its own words) stands in the path line.
  const QString aboutLink = " " + link + ": ";
  ASSERT_TRUE(settleUntil([&] { return live.pathLine()->text().startsWith(aboutLink); }))
      << live.pathLine()->text().toStdString();
  const QString refused = live.pathLine()->text();
  EXPECT_TRUE(live.view().pictureShown);

  server.listen();
  ASSERT_TRUE(server.accept(20s));
  ASSERT_TRUE(settleUntil([&] {
    return live.pathLine()->text().startsWith(aboutLink) && live.pathLine()->text() != refused;
  }));
  const QString connected = live.pathLine()->text();
  CaptureBuilder opening;
  for (int i = 1; i <= 3; ++i) opening.frame(beacon(i).bytes()).frame(otherStationFrame("DL1XYZ", "hello"));
  ASSERT_TRUE(server.send(opening.bytes()));
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 3; }));
  EXPECT_EQ(live.pathLine()->text(), QString::fromStdString(record));
  EXPECT_EQ(live.line(4)->text(), " This file contains  3  frames");
  EXPECT_EQ(live.state().SelectedFrame, 3);

  // The connection drops inside the fourth beacon, which is thrown away.
  const Bytes cut = CaptureBuilder().frame(beacon(99).bytes()).bytes();
  ASSERT_TRUE(server.send(slice(cut, 0, 30)));
  server.disconnect();
  ASSERT_TRUE(settleUntil([&] { return live.pathLine()->text().startsWith(aboutLink); }));
  EXPECT_NE(live.pathLine()->text(), connected);
  ASSERT_TRUE(server.accept(20s));
  ASSERT_TRUE(settleUntil([&] { return live.pathLine()->text() == connected; }));

  constexpr int kBurst = 10000;
  CaptureBuilder burst;
  for (int i = 4; i < 4 + kBurst; ++i) burst.frame(beacon(i).bytes());
  ASSERT_TRUE(server.send(burst.bytes()));
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 3 + kBurst; }, 60s))
      << live.state().SatelliteFrameCount;
  EXPECT_EQ(live.state().SelectedFrame, 3 + kBurst);
  EXPECT_EQ(live.line(7)->text(), QStringLiteral(" Sequence number: %1").arg(3 + kBurst));
  EXPECT_EQ(live.pathLine()->text(), QString::fromStdString(record));

  // Closing ends the session, and the record is complete on disk.
  live.form->close();
  EXPECT_EQ(live.form->liveSource(), nullptr);
  TestWindow opened;
  opened.open(record);
  ASSERT_EQ(opened.state().SatelliteFrameCount, 3 + kBurst);
  for (std::int32_t i = 0; i < 3 + kBurst; ++i) {
    ASSERT_EQ(opened.state().SatelliteFrames.at(i), live.state().SatelliteFrames.at(i)) << i;
    ASSERT_EQ(opened.state().TimestampRecords.at(i), live.state().TimestampRecords.at(i)) << i;
  }
  for (const std::int32_t frame : {3 + kBurst, 1, 3, 4, 5000}) expectSameAtFrame(live, opened, frame);
  EXPECT_TRUE(live.reporter.messages.empty()) << live.reporter.messages.front();
}

// A record that held a pass already, from a logger that stamps every frame:
// its frames come first, numbered as the file numbers them, with the time
// stamps a read of the file pairs with them; the new ones follow.
TEST_F(LiveWindowTest, ARecordThatHeldFramesShowsThemFirst) {
  const std::string record = files_.file("passes.kss");
  CaptureBuilder earlier;
  earlier.timestamp(receivedAt(1)).frame(beacon(1).bytes());
  earlier.timestamp(receivedAt(2)).frame(otherStationFrame("DK0WCY", "beacon"));
  earlier.timestamp(receivedAt(3)).frame(beacon(2).bytes());
  earlier.writeTo(record);

  KissServer server;
  TestWindow live;
  live.form->followLiveSource(receiving(server, record));
  ASSERT_TRUE(server.accept(20s));
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 2; }));
  EXPECT_EQ(live.state().SelectedFrame, 2);
  // Still waiting for a beacon of this pass.
  EXPECT_TRUE(live.pathLine()->text().startsWith(" Waiting for KRVL2 beacons from "));

  ASSERT_TRUE(server.send(CaptureBuilder().frame(beacon(3).bytes()).bytes()));
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 3; }));
  EXPECT_EQ(live.line(1)->text(), "3");
  EXPECT_EQ(live.line(7)->text(), " Sequence number: 3");
  live.form->close();

  TestWindow opened;
  opened.open(record);
  ASSERT_EQ(opened.state().SatelliteFrameCount, 3);
  for (const std::int32_t frame : {3, 1, 2}) expectSameAtFrame(live, opened, frame);
}

// Without a record, the beacons shown are kept by "Write .HEX file" alone: it
// writes them, to a file named after the link, in the start directory.
TEST_F(LiveWindowTest, TheBeaconsOfALinkWithoutARecordAreExported) {
  KissServer server;
  LiveSourceSettings settings;
  settings.reception.kissTcp = server.address();
  TestWindow live;
  live.form->followLiveSource(settings);
  EXPECT_FALSE(live.action("Writehexfile1")->isEnabled());
  ASSERT_TRUE(server.accept(20s));
  ASSERT_TRUE(server.send(CaptureBuilder().frame(beacon(1).bytes()).frame(beacon(2).bytes()).bytes()));
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 2; }));
  EXPECT_EQ(live.pathLine()->text(), QString::fromStdString(server.address()));

  live.action("Writehexfile1")->trigger();
  const std::string name = "127-0-0-1-" + std::to_string(server.port()) + ".HEX";
  EXPECT_EQ(live.pathLine()->text(), QString::fromStdString(" Writing " + name));
  EXPECT_EQ(fileContent(start_.file(name)), beacon(1).text() + "\r\n" + beacon(2).text() + "\r\n");
  EXPECT_TRUE(live.reporter.messages.empty());
}

// Opening a capture shows that capture; the source goes on being recorded,
// but its beacons no longer come to the window.
TEST_F(LiveWindowTest, OpeningACaptureLeavesTheSourceRecordingOnItsOwn) {
  const std::string record = files_.file("pass.kss");
  const std::string other = files_.file("other.kss");
  CaptureBuilder().timestamp(receivedAt(50)).frame(beacon(50).bytes()).writeTo(other);
  KissServer server;
  TestWindow live;
  live.form->followLiveSource(receiving(server, record));
  ASSERT_TRUE(server.accept(20s));
  ASSERT_TRUE(server.send(CaptureBuilder().frame(beacon(1).bytes()).frame(beacon(2).bytes()).bytes()));
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 2; }));

  live.open(other);
  const WindowView shown = live.view();
  EXPECT_EQ(shown.pathLine, QString::fromStdString(other));
  EXPECT_EQ(shown.frameCount, 1);
  ASSERT_TRUE(server.send(CaptureBuilder().frame(beacon(3).bytes()).frame(beacon(4).bytes()).bytes()));
  // The record takes them; the window stays with the capture opened.
  ASSERT_TRUE(settleUntil([&] {
    DecoderState recorded;
    [[maybe_unused]] const auto cut = ReadKssFile(recorded, record).readAvailableFrames(recorded);
    return recorded.SatelliteFrameCount == 4;
  }));
  QTest::qWait(100);
  EXPECT_EQ(live.view(), shown);
  live.form->close();
  EXPECT_TRUE(live.reporter.messages.empty());
}

// A source that cannot be used at all is reported as a capture that cannot
// be opened: the box, and the window as it was, saying what failed.
TEST_F(LiveWindowTest, ASourceThatCannotBeUsedIsReportedAsAFailedOpenIs) {
  KissServer server;
  const struct {
    const char* what;
    LiveSourceSettings settings;
    std::string subject;
    std::string message;
  } cases[] = {
      {"a capture to follow that is not there", following(files_.file("typo.kss")), files_.file("typo.kss"),
       "File not found"},
      {"a serial line that is not there",
       [&] {
         LiveSourceSettings settings;
         settings.reception.kissDevice = files_.file("ttyUSB9");
         return settings;
       }(),
       files_.file("ttyUSB9"), "File not found"},
      {"a record in a folder that is not there", receiving(server, files_.file("gone/pass.kss")),
       files_.file("gone/pass.kss"), "Invalid filename"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestWindow window;
    window.form->followLiveSource(c.settings);
    ASSERT_TRUE(settleUntil([&] { return !window.reporter.messages.empty(); }));
    EXPECT_EQ(window.reporter.messages, std::vector<std::string>{c.message});
    const WindowView view = window.view();
    EXPECT_EQ(view.pathLine, QString::fromStdString(" " + c.subject + ": " + c.message));
    EXPECT_TRUE(view.pictureShown);
    EXPECT_FALSE(view.exportEnabled);
  }
}

// A capture followed that stops being one ends the following with a box:
// nothing more would come, and the person must not wait for it.
TEST_F(LiveWindowTest, AFollowedCaptureThatCanNoLongerBeReadIsReportedOnce) {
  const std::string followed = files_.file("pass.kss");
  CaptureBuilder().timestamp(receivedAt(1)).frame(beacon(1).bytes()).writeTo(followed);
  TestWindow live;
  live.form->followLiveSource(following(followed));
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 1; }));

  std::filesystem::remove(followed);
  std::filesystem::create_directory(followed);
  ASSERT_TRUE(settleUntil([&] { return !live.reporter.messages.empty(); }));
  // Why, in the session's words: a folder is no capture to read.
  ASSERT_EQ(live.reporter.messages.size(), 1u);
  const std::string& said = live.reporter.messages.front();
  EXPECT_EQ(said.rfind(followed + ": ", 0), 0u) << said;
  EXPECT_TRUE(said.ends_with("; the capture is no longer followed")) << said;
  EXPECT_EQ(said.find("reading it from its beginning"), std::string::npos) << said;
  EXPECT_EQ(live.pathLine()->text(), QString::fromStdString(" " + said));
  live.form->close();
  EXPECT_EQ(live.reporter.messages.size(), 1u);
}

// A beacon too short to decode that the window moves on to by itself is said
// in the path line, not in a box; a step of the person's onto it has the box.
TEST_F(LiveWindowTest, ABeaconTooShortToDecodeIsSaidInThePathLineWhenTheWindowMovesOnToIt) {
  const std::string followed = files_.file("pass.kss");
  CaptureBuilder capture;
  capture.timestamp(receivedAt(1)).frame(beacon(1).bytes());
  capture.timestamp(receivedAt(2)).frame(beacon(2).withLength(40).bytes());
  capture.writeTo(followed);
  TestWindow live;
  live.form->followLiveSource(following(followed));
  ASSERT_TRUE(settleUntil([&] { return live.state().SatelliteFrameCount == 2; }));
  EXPECT_EQ(live.pathLine()->text(), " Frame 2: '$' is not a valid integer value");
  EXPECT_TRUE(live.reporter.messages.empty());
  live.key(Qt::Key_Down);
  live.key(Qt::Key_Up);
  EXPECT_EQ(live.reporter.messages, std::vector<std::string>{"'$' is not a valid integer value"});
}

}  // namespace
}  // namespace krvl2::testing
