// SPDX-License-Identifier: GPL-3.0-or-later
// Stepping through the frames from the keyboard and with the mouse wheel, as
// a person reaches a frame deep in a long capture: each key's step must show
// exactly what the same number of presses on the selector's arrows shows, at
// both ends and past them, and nothing may step while the selector is not
// there to step. The keys that the path line and the menu already take keep
// doing what they did.
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>
#include <filesystem>

#include "support/capture_builder.h"
#include "support/temp_dir.h"
#include "window_view.h"

namespace krvl2::testing {
namespace {

constexpr int kFrames = 250;

// Every beacon differs in every line, with its own reception time.
CaptureBuilder longCapture(int count) {
  CaptureBuilder capture;
  for (int i = 1; i <= count; ++i) {
    capture.timestamp(unixMillis(2021, 4, 10, 12, 0, 0) + 30000u * static_cast<unsigned>(i))
        .frame(satelliteFrame()
                   .withSequence(static_cast<std::uint16_t>(i))
                   .withObcTime(1546336800u + 30u * static_cast<unsigned>(i))
                   .withBatteryMv(static_cast<std::uint16_t>(7000 + i))
                   .withPaTemperature(static_cast<std::uint16_t>(100 + i))
                   .withAntennaA(static_cast<std::uint16_t>(i))
                   .withMode(i % 7 == 0 ? 0x01 : 0xFF)
                   .bytes());
  }
  return capture;
}

void turnWheel(UpDown* selector, int eighthsOfADegree) {
  const QPointF middle(selector->width() / 2.0, selector->height() / 2.0);
  QWheelEvent wheel(middle, selector->mapToGlobal(middle), QPoint(), QPoint(0, eighthsOfADegree), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(selector, &wheel);
}

class FrameKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(start_.path());
    capture_ = files_.file("long.kss");
    longCapture(kFrames).writeTo(capture_);
  }
  void TearDown() override { std::filesystem::current_path(previousDirectory_); }

  TempDir start_;
  TempDir files_;
  std::string capture_;

 private:
  std::filesystem::path previousDirectory_;
};

TEST_F(FrameKeysTest, EachKeyStepsAsTheSameNumberOfPressesOnTheArrows) {
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int presses;  // up when positive; past either end for the first and last
  } keys[] = {
      {"Up", Qt::Key_Up, Qt::NoModifier, +1},
      {"Down", Qt::Key_Down, Qt::NoModifier, -1},
      {"Page Up", Qt::Key_PageUp, Qt::NoModifier, +10},
      {"Page Down", Qt::Key_PageDown, Qt::NoModifier, -10},
      {"Ctrl+Page Up", Qt::Key_PageUp, Qt::ControlModifier, +100},
      {"Ctrl+Page Down", Qt::Key_PageDown, Qt::ControlModifier, -100},
      {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, -kFrames},
      {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, +kFrames},
      {"Page Up on the keypad", Qt::Key_PageUp, Qt::KeypadModifier, +10},
  };
  // 0: right after the open, while the selector's maximum is still the 100
  // it starts with; the others reached by going to that frame.
  const int starts[] = {0, 1, 2, 9, 95, 150, 245, 249, kFrames};
  for (const int start : starts) {
    for (const auto& k : keys) {
      SCOPED_TRACE(std::string(k.name) + " from frame " + std::to_string(start));
      TestWindow byKey;
      TestWindow byArrows;
      for (TestWindow* window : {&byKey, &byArrows}) {
        window->open(capture_);
        if (start != 0) window->goTo(start);
      }
      ASSERT_EQ(byKey.view(), byArrows.view());
      byKey.key(k.key, k.modifiers);
      if (k.presses > 0) byArrows.pressUp(k.presses);
      if (k.presses < 0) byArrows.pressDown(-k.presses);
      EXPECT_EQ(byKey.view(), byArrows.view());
      EXPECT_TRUE(byKey.reporter.messages.empty());
    }
  }
}

TEST_F(FrameKeysTest, EachNotchOfTheWheelOverTheSelectorIsOnePress) {
  const struct {
    const char* what;
    std::vector<int> turns;  // eighths of a degree; a notch is 120
    int presses;
  } cases[] = {
      {"one notch away", {120}, +1},
      {"three notches towards", {-120, -120, -120}, -3},
      {"two notches in one turn", {240}, +2},
      {"half a notch twice", {60, 60}, +1},
      {"half a notch", {60}, 0},
      {"past the first frame", {-120, -120, -120, -120, -120, -120, -120}, -7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestWindow byWheel;
    TestWindow byArrows;
    for (TestWindow* window : {&byWheel, &byArrows}) {
      window->open(capture_);
      window->goTo(5);
    }
    for (const int turn : c.turns) turnWheel(byWheel.selector(), turn);
    if (c.presses > 0) byArrows.pressUp(c.presses);
    if (c.presses < 0) byArrows.pressDown(-c.presses);
    EXPECT_EQ(byWheel.view(), byArrows.view());
  }
}

TEST_F(FrameKeysTest, GoToFrameTakesANumberOfTheCaptureAndSaysWhatIsWrongWithAnythingElse) {
  const struct {
    QString typed;
    std::int32_t frame;   // where the window then stands
    std::string message;  // the box's, when there is one
  } cases[] = {
      {"7", 7, ""},
      {" 250 ", 250, ""},
      {"0042", 42, ""},
      {"1", 1, ""},
      {"20", 20, ""},  // where it stands already: nothing runs
      {"0", 20, "There is no frame 0: the frames are numbered 1 to 250"},
      {"251", 20, "There is no frame 251: the frames are numbered 1 to 250"},
      {"99999999999999999999", 20, "There is no frame 99999999999999999999: the frames are numbered 1 to 250"},
      {"-3", 20, "'-3' is not a frame number: the frames are numbered 1 to 250"},
      {"frame 7", 20, "'frame 7' is not a frame number: the frames are numbered 1 to 250"},
      {"7.5", 20, "'7.5' is not a frame number: the frames are numbered 1 to 250"},
      {"", 20, "Type the number of a frame: the frames are numbered 1 to 250"},
      {QString::fromUtf8("\xd9\xa3"), 20, "'?' is not a frame number: the frames are numbered 1 to 250"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    TestWindow window;
    window.open(capture_);
    window.goTo(20);
    const WindowView before = window.view();
    TestWindow byArrows;
    byArrows.open(capture_);
    byArrows.goTo(20);
    if (c.frame > 20) byArrows.pressUp(c.frame - 20);
    if (c.frame < 20) byArrows.pressDown(20 - c.frame);

    window.numbers.willType(c.typed);
    window.key(Qt::Key_G, Qt::ControlModifier);
    if (c.message.empty()) {
      EXPECT_TRUE(window.reporter.messages.empty());
      EXPECT_EQ(window.view(), byArrows.view());
    } else {
      EXPECT_EQ(window.reporter.messages, std::vector<std::string>{c.message});
      EXPECT_EQ(window.view(), before);
    }
  }
  // A cancelled box changes nothing.
  TestWindow window;
  window.open(capture_);
  const WindowView before = window.view();
  window.numbers.willCancel();
  window.key(Qt::Key_G, Qt::ControlModifier);
  EXPECT_EQ(window.view(), before);
  EXPECT_EQ(window.numbers.asked, 1);
}

// The keys and the wheel step the selector, so without a selector to step
// they do nothing: no capture, one frame, no frame of the satellite, and the
// idle display after a cancelled dialog.
TEST_F(FrameKeysTest, NothingStepsWhileTheSelectorIsHidden) {
  const std::string one = files_.file("one.kss");
  longCapture(1).writeTo(one);
  const std::string foreign = files_.file("foreign.kss");
  CaptureBuilder().frame(otherStationFrame("DK0WCY", "beacon")).writeTo(foreign);
  const struct {
    const char* what;
    std::function<void(TestWindow&)> arrange;
  } cases[] = {
      {"no capture", [](TestWindow&) {}},
      {"one frame", [&](TestWindow& w) { w.open(one); }},
      {"no frame of the satellite", [&](TestWindow& w) { w.open(foreign); }},
      {"idle after a cancelled dialog",
       [&](TestWindow& w) {
         w.open(capture_);
         w.goTo(10);
         w.chooser.willCancel();
         w.action("OpenKSSfile1")->trigger();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestWindow window;
    c.arrange(window);
    const WindowView before = window.view();
    const DecoderState& state = window.state();
    const std::int32_t selected = state.SelectedFrame;
    const int asked = window.numbers.asked;
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown}) window.key(key);
    for (const Qt::Key key : {Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End, Qt::Key_G}) {
      window.key(key, Qt::ControlModifier);
    }
    turnWheel(window.selector(), 120);
    EXPECT_EQ(window.view(), before);
    EXPECT_EQ(state.SelectedFrame, selected);
    EXPECT_EQ(window.numbers.asked, asked);
    EXPECT_TRUE(window.reporter.messages.empty());
  }
}

// The path line keeps Home, End and the arrows to the side for its cursor:
// they move it and select its text, and step nothing.
TEST_F(FrameKeysTest, ThePathLineKeepsItsOwnKeys) {
  TestWindow window;
  window.open(capture_);
  window.goTo(100);
  const WindowView before = window.view();
  QLineEdit* const path = window.pathLine();
  QTest::keyClick(path, Qt::Key_Home);
  EXPECT_EQ(path->cursorPosition(), 0);
  QTest::keyClick(path, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(path->selectedText(), QString::fromStdString(capture_));
  QTest::keyClick(path, Qt::Key_Left);
  QTest::keyClick(path, Qt::Key_Right);
  QTest::keyClick(path, Qt::Key_End);
  EXPECT_EQ(path->cursorPosition(), path->text().size());
  EXPECT_EQ(window.view(), before);
  // The frame keys reach the window past it.
  QTest::keyClick(path, Qt::Key_Up);
  EXPECT_EQ(window.state().SelectedFrame, 101);
}

}  // namespace
}  // namespace krvl2::testing
