// SPDX-License-Identifier: GPL-3.0-or-later
// The main window driven as a person drives it: menu commands, a file chosen
// in the dialog (or the dialog cancelled), presses on the selector's arrows;
// checked by what the window shows and which commands it offers.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAccessible>
#include <QAction>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QStyle>
#include <QTest>
#include <QToolButton>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <set>

#include "app/main_window.h"
#include "app/up_down.h"
#include "app/window_font.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"
#include "window_harness.h"

namespace krvl2 {
namespace {

using testing::Bytes;
using testing::CaptureBuilder;
using testing::hexText;
using testing::otherStationFrame;
using testing::satelliteFrame;

// A capture of `count` safe-mode beacons to "QST", each after its time stamp.
CaptureBuilder beacons(int count) {
  // Frame i gets sequence number i but is shown as frame i + 1, because the window counts frames
  // from 1; each time stamp lies i seconds after 12:00:00.
  CaptureBuilder capture;
  for (int i = 0; i < count; ++i) {
    capture.timestamp(testing::unixMillis(2021, 4, 10, 12, 0, i))
        .frame(satelliteFrame().to("QST").withSequence(static_cast<std::uint16_t>(i)).bytes());
  }
  return capture;
}

// Every test gets a freshly shown TForm1 that reports boxes to `reporter_` and takes dialog
// answers from `chooser_`. Captures are written under `files_`, while `start_` is the working
// directory and so where exports land. Keeping the two apart lets a test tell an export from a
// capture.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window takes its start directory (where exports go) from here.
    previousDirectory_ = std::filesystem::current_path();
    // This has to happen before the window is built: ComesUpIdleWithNothingLoaded expects
    // StartDirectory to equal the current path, so a window built first would record the previous
    // directory.
    std::filesystem::current_path(start_.path());
    form_ = std::make_unique<TForm1>(reporter_, chooser_);
    form_->show();
  }

  void TearDown() override {
    // The window is destroyed while `start_` is still the working directory. Only then is the
    // previous directory restored, and the TempDir members are removed after this.
    form_.reset();
    std::filesystem::current_path(previousDirectory_);
  }

  std::string write(const std::string& name, const CaptureBuilder& capture) {
    const std::string path = files_.file(name);
    capture.writeTo(path);
    return path;
  }

  // The answer is scripted before the trigger because tests inspect the window as soon as trigger
  // returns; the dialog and the whole read happen inside that one call.
  void open(const std::string& path) {
    chooser_.willConfirm(QString::fromStdString(path));
    action("OpenKSSfile1")->trigger();
  }

  void cancelOpen() {
    chooser_.willCancel();
    action("OpenKSSfile1")->trigger();
  }

  // A missing action fails the test with its object name in the message, but the pointer is still
  // returned to the caller as found.
  QAction* action(const char* name) const {
    auto* found = form_->findChild<QAction*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // Lines are found by object name, Label1 to Label21, so `line(5)` is the widget named "Label5".
  QLabel* line(int number) const { return form_->findChild<QLabel*>(QStringLiteral("Label%1").arg(number)); }
  QString text(int number) const { return line(number)->text(); }
  QLineEdit* edit1() const { return form_->findChild<QLineEdit*>(QStringLiteral("Edit1")); }
  QLabel* image1() const { return form_->findChild<QLabel*>(QStringLiteral("Image1")); }
  UpDown* selector() const { return form_->findChild<UpDown*>(QStringLiteral("UpDown1")); }

  // Real mouse clicks on the arrow buttons are used, so the selector's own click handling runs
  // just as it does for a person.
  void pressUp(int times = 1) {
    for (int i = 0; i < times; ++i) QTest::mouseClick(selector()->upButton(), Qt::LeftButton);
  }
  void pressDown() { QTest::mouseClick(selector()->downButton(), Qt::LeftButton); }

  // The picture, the selector and the lines that are shown. (The path line
  // and the menu always are.)
  std::set<QString> shown() const {
    std::set<QString> names;
    // isVisibleTo is relative to the form, so the result does not depend on whether the window
    // system has exposed the window yet.
    if (image1()->isVisibleTo(form_.get())) names.insert(QStringLiteral("Image1"));
    if (selector()->isVisibleTo(form_.get())) names.insert(QStringLiteral("UpDown1"));
    for (int number = 1; number <= 21; ++number) {
      if (line(number)->isVisibleTo(form_.get())) names.insert(line(number)->objectName());
    }
    return names;
  }

  // The controls whose visibility the open command decides; the decoder
  // decides that of the other beacon lines.
  std::set<QString> shownOfOwn() const {
    // The set is built once per process. Anything outside it, such as Label3, Label7 to Label19 or
    // Label21, is left to the frame's decode and ignored here.
    static const std::set<QString> own = {"Image1", "UpDown1", "Label1", "Label2", "Label4", "Label5", "Label6",
                                          "Label20"};
    std::set<QString> result;
    for (const QString& name : shown()) {
      if (own.count(name) != 0) result.insert(name);
    }
    return result;
  }

  testing::TempDir start_;
  testing::TempDir files_;
  testing::RecordingReporter reporter_;
  testing::ScriptedChooser chooser_;
  std::unique_ptr<TForm1> form_;

 private:
  std::filesystem::path previousDirectory_;
};

// Turns a brace list of plain names into the QString set that shown() returns, so the two can be
// compared with EXPECT_EQ.
std::set<QString> names(std::initializer_list<const char*> list) {
  std::set<QString> result;
  for (const char* name : list) result.insert(QString::fromLatin1(name));
  return result;
}

// Both ends are included: labelRange(1, 20) gives Label1 through Label20, which is 20 names.
std::set<QString> labelRange(int first, int last) {
  std::set<QString> result;
  for (int number = first; number <= last; ++number) result.insert(QStringLiteral("Label%1").arg(number));
  return result;
}

TEST_F(MainWindowTest, ComesUpIdleWithNothingLoaded) {
  // Before any open, only the picture is shown, the path line is empty and read-only, and every
  // menu command except export is offered.
  EXPECT_EQ(form_->windowTitle(), "  KRVL2  beacon decoder    v1.6     by  VEMLIK");
  EXPECT_EQ(shown(), names({"Image1"}));
  EXPECT_EQ(edit1()->text(), "");
  EXPECT_TRUE(edit1()->isReadOnly());
  EXPECT_TRUE(action("OpenKSSfile1")->isEnabled());
  EXPECT_FALSE(action("Writehexfile1")->isEnabled());
  EXPECT_TRUE(action("Exit1")->isEnabled());
  EXPECT_TRUE(action("help")->isEnabled());
  EXPECT_TRUE(action("About1")->isEnabled());
  EXPECT_EQ(form_->decoderState().StartDirectory, std::filesystem::current_path().string());
  EXPECT_TRUE(reporter_.messages.empty());
}

TEST_F(MainWindowTest, MenuCaptionsKeepTheirBlanksAndAccessKeys) {
  QMenuBar* bar = form_->menuBar();
  QStringList barItems;
  for (QAction* item : bar->actions()) barItems << item->text();
  // Each top-level caption begins with a blank and has an ampersand access key. File alone opens a
  // submenu; Help and About act directly when chosen.
  EXPECT_EQ(barItems, QStringList({" &File", " &Help", " &About"}));
  EXPECT_NE(bar->actions().at(0)->menu(), nullptr);
  EXPECT_EQ(bar->actions().at(1)->menu(), nullptr);
  EXPECT_EQ(bar->actions().at(2)->menu(), nullptr);

  QStringList fileItems;
  for (QAction* item : bar->actions().at(0)->menu()->actions()) {
    fileItems << item->text();
    // The File items are reached only through their access keys and have no keyboard shortcuts.
    EXPECT_TRUE(item->shortcut().isEmpty()) << item->text().toStdString();
  }
  EXPECT_EQ(fileItems, QStringList({"&Open .KSS file", "&Write .HEX file", "&Exit"}));
}

TEST_F(MainWindowTest, ShowsEachOutcomeOfAnOpenWithItsTexts) {
  struct Case {
    const char* what;
    CaptureBuilder capture;
    std::set<QString> expectedShown;  // of the controls the open command decides
    bool beaconLinesHidden;
    QString label5;  // "%1" stands for the path
    QString label4;  // checked when shown
    bool exportEnabled;
  };
  // The cases run in order on one window and all overwrite capture.kss, so each open also replaces
  // whatever the case before it showed. In the last case the satellite frames come in two runs of
  // six separated by another station's frame; the count reaches 12 because foreign frames are not
  // counted. With exactly one satellite frame the selector and its Label1 and Label2 stay hidden.
  const Case cases[] = {
      {"empty file", CaptureBuilder(), names({"Label5"}), true, "%1   is not a valid file !", "", false},
      {"other stations and time stamps only",
       CaptureBuilder()
           .timestamp(testing::unixMillis(2021, 4, 10, 12, 0, 0))
           .frame(otherStationFrame("DK0WCY", "beacon"))
           .frame(otherStationFrame("KRVL1", "almost")),
       names({"Label5"}), true, "  This KSS file is not from KRVL2 !  ", "", false},
      {"one satellite frame", beacons(1), names({"Label4", "Label5", "Label6", "Label20"}), false,
       " AX.25   from:  KRVL2  to:  QST   ", " This file contains  1  frame", true},
      {"twelve satellite frames among others",
       beacons(6).frame(otherStationFrame("DK0WCY", "beacon")).raw(beacons(6).bytes()),
       names({"UpDown1", "Label1", "Label2", "Label4", "Label5", "Label6", "Label20"}), false,
       " AX.25   from:  KRVL2  to:  QST   ", " This file contains  12  frames", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = write("capture.kss", c.capture);
    open(path);

    EXPECT_TRUE(reporter_.messages.empty());
    EXPECT_EQ(edit1()->text().toStdString(), path);
    EXPECT_EQ(shownOfOwn(), c.expectedShown);
    // With the beacon lines hidden, nothing besides the open command's own controls may be visible
    // at all.
    if (c.beaconLinesHidden) {
      EXPECT_EQ(shown(), c.expectedShown);
    }
    // The open command never shows Label21; the decode of a safe-mode frame 1 does.
    EXPECT_EQ(line(21)->isVisibleTo(form_.get()), !c.beaconLinesHidden);
    // Only the first "%1" in the expected text is replaced by the path, e.g. "/tmp/x/capture.kss
    // is not a valid file !".
    EXPECT_EQ(text(5), QString(c.label5).replace("%1", QString::fromStdString(path)));
    // Whenever the count line is shown, the window starts at frame 1, and the selector position,
    // Label1 and SelectedFrame all agree on that.
    if (c.expectedShown.count("Label4") != 0) {
      EXPECT_EQ(text(4), c.label4);
      EXPECT_EQ(text(1), "1");
      EXPECT_EQ(form_->decoderState().SelectedFrame, 1);
      EXPECT_EQ(selector()->position(), 1);
    }
    EXPECT_EQ(action("Writehexfile1")->isEnabled(), c.exportEnabled);
    if (c.expectedShown.count("Label2") != 0) {
      EXPECT_EQ(text(2), " Choose the frame to be decoded:");
    }
  }
}

TEST_F(MainWindowTest, ShowsTheReadingDisplayWhileTheCaptureIsRead) {
  // A paint event is delivered only to an exposed window, so without this wait the watcher would
  // never fire.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  open(write("first.kss", beacons(3)));
  const QString firstLabel5 = text(5);

  // What stands on the screen while the file is read is what was painted
  // last before reading: the paint is caught as it happens.
  struct PaintWatcher : QObject {
    std::set<QString> shownAtPaint;
    QString label20AtPaint, edit1AtPaint;
    std::function<void()> snapshot;
    bool eventFilter(QObject*, QEvent* event) override {
      // Only the first paint is recorded; later paints, after the read has finished, would
      // otherwise overwrite it with the finished display. The filter returns false so painting
      // goes on as usual.
      if (event->type() == QEvent::Paint && shownAtPaint.empty()) snapshot();
      return false;
    }
  } watcher;
  watcher.snapshot = [&] {
    watcher.shownAtPaint = shown();
    watcher.label20AtPaint = text(20);
    watcher.edit1AtPaint = edit1()->text();
  };
  // The filter is installed only when the dialog is confirmed. The paint it catches therefore
  // belongs to the second open, not to the display left by the first.
  chooser_.onConfirm = [&] { image1()->installEventFilter(&watcher); };
  const std::string second = write("second.kss", beacons(2));
  open(second);

  // The reading display shows the picture, the selector and Label1 to Label20, but not Label21.
  std::set<QString> reading = labelRange(1, 20);
  reading.insert("Image1");
  reading.insert("UpDown1");
  EXPECT_EQ(watcher.shownAtPaint, reading);
  // At that paint, Label20 is already empty and the path line already holds the new path.
  EXPECT_EQ(watcher.label20AtPaint, "");
  EXPECT_EQ(watcher.edit1AtPaint.toStdString(), second);
  // The previous capture's texts stand in the lines until the read is done.
  EXPECT_EQ(firstLabel5, text(5));
}

TEST_F(MainWindowTest, CancellingTheDialogBeforeAnyCaptureChangesNothing) {
  cancelOpen();
  EXPECT_EQ(shown(), names({"Image1"}));
  EXPECT_EQ(edit1()->text(), "");
  EXPECT_FALSE(action("Writehexfile1")->isEnabled());
  // The dialog was opened once and offered an empty preset, because no path had been confirmed
  // yet.
  EXPECT_EQ(chooser_.presets(), QStringList({""}));
}

TEST_F(MainWindowTest, CancellingTheDialogAfterACaptureReturnsToThePictureAndKeepsTheCapture) {
  const std::string path = write("pass.kss", beacons(5));
  open(path);
  pressUp();
  // pressUp has moved the selection to frame 2. The cancelled dialog must leave that selection and
  // the loaded frames in place, and hide only the display.
  cancelOpen();

  EXPECT_EQ(shown(), names({"Image1"}));
  EXPECT_EQ(edit1()->text().toStdString(), path);
  EXPECT_TRUE(action("Writehexfile1")->isEnabled());
  EXPECT_EQ(form_->decoderState().SatelliteFrameCount, 5);
  EXPECT_EQ(form_->decoderState().SatelliteFrames.size(), 5u);
  EXPECT_EQ(form_->decoderState().SelectedFrame, 2);
  EXPECT_EQ(selector()->position(), 2);
  // The dialog offers the path confirmed last time.
  EXPECT_EQ(chooser_.presets(), QStringList({"", QString::fromStdString(path)}));
}

TEST_F(MainWindowTest, ALaterOpenReplacesTheDisplayOfAnEarlierOne) {
  // The sequence is many, empty, many. This checks that an empty file clears the selector and
  // export left by the first open, and that the third open brings them back.
  open(write("many.kss", beacons(4)));
  open(write("empty.kss", CaptureBuilder()));
  EXPECT_EQ(shown(), names({"Label5"}));
  EXPECT_FALSE(action("Writehexfile1")->isEnabled());

  open(write("many.kss", beacons(4)));
  EXPECT_TRUE(action("Writehexfile1")->isEnabled());
  EXPECT_FALSE(image1()->isVisibleTo(form_.get()));
  EXPECT_TRUE(selector()->isVisibleTo(form_.get()));
}

TEST_F(MainWindowTest, AFileThatCannotBeOpenedLeavesTheWindowAsACancelledDialogDoes) {
  const std::string loaded = write("pass.kss", beacons(3));
  open(loaded);
  // The export path is kept so that it can be shown unchanged after the failed open.
  const std::string exportPath = form_->decoderState().HexExportPath;

  const std::string missing = files_.file("typo.kss");
  open(missing);

  // The missing file is reported in a box, and afterwards the window matches a cancelled dialog:
  // only the picture, the earlier path, and the earlier frames still loaded and exportable.
  EXPECT_EQ(reporter_.messages, std::vector<std::string>({"File not found"}));
  EXPECT_EQ(shown(), names({"Image1"}));
  EXPECT_EQ(edit1()->text().toStdString(), loaded);
  EXPECT_TRUE(action("Writehexfile1")->isEnabled());
  EXPECT_EQ(form_->decoderState().SatelliteFrameCount, 3);
  EXPECT_EQ(form_->decoderState().SatelliteFrames.size(), 3u);
  EXPECT_EQ(form_->decoderState().HexExportPath, exportPath);
  // The typed name is what the dialog offers next.
  cancelOpen();
  EXPECT_EQ(chooser_.presets().back().toStdString(), missing);
}

TEST_F(MainWindowTest, AFileThatCannotBeOpenedBeforeAnyCaptureLeavesTheWindowEmpty) {
  // A path inside a folder that does not exist is reported as "Invalid filename", not as "File not
  // found".
  open(files_.file("no-such-directory/pass.kss"));

  EXPECT_EQ(reporter_.messages, std::vector<std::string>({"Invalid filename"}));
  EXPECT_EQ(shown(), names({"Image1"}));
  EXPECT_EQ(edit1()->text(), "");
  EXPECT_FALSE(action("Writehexfile1")->isEnabled());
}

TEST_F(MainWindowTest, ACaptureCutShortShowsTheFramesReadThenReportsTheFailure) {
  // Three beacons, and a fourth that the logger was still writing.
  const Bytes fourth = satelliteFrame().to("QST").withSequence(3).bytes();
  // 0xC0 0x00 opens a new KISS data frame (FEND, then command 0), and only the first 20 bytes of
  // the fourth beacon follow it, with no closing FEND.
  const CaptureBuilder capture =
      beacons(3).raw({0xC0, 0x00}).raw(Bytes(fourth.begin(), fourth.begin() + 20));
  const std::string path = write("cut.kss", capture);

  std::set<QString> shownAtReport;
  QString label4AtReport;
  // These are recorded when the box appears. The expectations below show that the three frames
  // read are already on screen by then.
  reporter_.onReport = [&] {
    shownAtReport = shownOfOwn();
    label4AtReport = text(4);
  };
  open(path);

  EXPECT_EQ(reporter_.messages, std::vector<std::string>({"Read beyond end of file"}));
  EXPECT_EQ(shownAtReport, names({"UpDown1", "Label1", "Label2", "Label4", "Label5", "Label6", "Label20"}));
  EXPECT_EQ(label4AtReport, " This file contains  3  frames");
  EXPECT_EQ(text(5), " AX.25   from:  KRVL2  to:  QST   ");
  EXPECT_EQ(text(1), "1");
  EXPECT_EQ(edit1()->text().toStdString(), path);
  EXPECT_TRUE(action("Writehexfile1")->isEnabled());

  // The export writes exactly the frames read, escapes removed.
  const DecoderState& state = form_->decoderState();
  ASSERT_EQ(state.SatelliteFrames.size(), 3u);
  EXPECT_EQ(state.SatelliteFrameCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(state.SatelliteFrames.at(i),
              hexText(satelliteFrame().to("QST").withSequence(static_cast<std::uint16_t>(i)).bytes()));
  }

  // The selector steps through the frames read, and no further.
  pressUp(5);
  EXPECT_EQ(text(1), "3");
}

TEST_F(MainWindowTest, ACaptureCutShortBeforeAnySatelliteFrameIsForeignThenReported) {
  const std::string path =
      write("cut.kss", CaptureBuilder().frame(otherStationFrame("DK0WCY", "beacon")).raw({0xC0, 0x00, 0x96}));
  open(path);

  EXPECT_EQ(reporter_.messages, std::vector<std::string>({"Read beyond end of file"}));
  // When the read fails before any satellite frame, the outcome is the foreign-file display, and
  // the failure box still follows it.
  EXPECT_EQ(shown(), names({"Label5"}));
  EXPECT_EQ(text(5), "  This KSS file is not from KRVL2 !  ");
  EXPECT_EQ(edit1()->text().toStdString(), path);
  EXPECT_FALSE(action("Writehexfile1")->isEnabled());
}

TEST_F(MainWindowTest, SelectorStepsBetweenTheFirstAndTheLastFrame) {
  open(write("pass.kss", beacons(13)));

  // Stepping down from frame 1 stays at frame 1.
  pressDown();
  EXPECT_EQ(text(1), "1");
  EXPECT_EQ(form_->decoderState().SelectedFrame, 1);
  // Until the first step the maximum is 100, whatever the count.
  EXPECT_EQ(selector()->maximum(), 100);

  pressUp();
  EXPECT_EQ(text(1), "2");
  EXPECT_EQ(form_->decoderState().SelectedFrame, 2);
  EXPECT_EQ(selector()->maximum(), 13);

  // Twenty steps up from frame 2 stop at 13, the count. One step down then reaches 12.
  pressUp(20);
  EXPECT_EQ(text(1), "13");
  EXPECT_EQ(form_->decoderState().SelectedFrame, 13);
  pressDown();
  EXPECT_EQ(text(1), "12");
  // Stepping never touches the summary lines.
  EXPECT_EQ(text(4), " This file contains  13  frames");
  EXPECT_EQ(text(5), " AX.25   from:  KRVL2  to:  QST   ");
}

TEST_F(MainWindowTest, SelectorStartsAgainAtOneForTheNextCapture) {
  // Nine steps up from frame 1 reach frame 10. The next open must go back to 1 and cap the
  // selection at its own count of 3.
  open(write("long.kss", beacons(13)));
  pressUp(9);
  EXPECT_EQ(text(1), "10");

  open(write("short.kss", beacons(3)));
  EXPECT_EQ(text(1), "1");
  EXPECT_EQ(selector()->position(), 1);
  pressUp(5);
  EXPECT_EQ(text(1), "3");
  EXPECT_EQ(form_->decoderState().SelectedFrame, 3);
}

// 40000 frames go past 32767, the largest signed 16-bit value, so the selector must handle
// positions above that range.
TEST_F(MainWindowTest, SelectorReachesEveryFrameOfACaptureOfMoreThan32767) {
  const Bytes frame = satelliteFrame().bytes();
  CaptureBuilder capture;
  for (int i = 0; i < 40000; ++i) capture.frame(frame);
  open(write("big.kss", capture));
  EXPECT_EQ(text(4), " This file contains  40000  frames");

  // This first step lifts the maximum from 100 to the count, 40000. Without it, setPosition(32767)
  // would go beyond the maximum.
  pressUp();
  selector()->setPosition(32767);
  pressUp();
  EXPECT_EQ(text(1), "32768");
  EXPECT_EQ(form_->decoderState().SelectedFrame, 32768);

  // From 39999, the first press reaches 40000 and the second one has no effect.
  selector()->setPosition(39999);
  pressUp(2);
  EXPECT_EQ(text(1), "40000");
  EXPECT_EQ(form_->decoderState().SelectedFrame, 40000);
}

TEST_F(MainWindowTest, ExportCommandReportsTheFileInThePathLine) {
  open(write("pass.kss", beacons(2)));
  action("Writehexfile1")->trigger();
  // The export file is named after the capture's base name, so pass.kss gives pass.HEX, and the
  // path line shows that name.
  EXPECT_EQ(edit1()->text(), " Writing pass.HEX");
}

// This builds the expected export text: one line of hexText per frame, each ending in CR LF.
std::string hexLines(const std::vector<Bytes>& frames) {
  std::string lines;
  for (const Bytes& frame : frames) lines += hexText(frame) + "\r\n";
  return lines;
}

TEST_F(MainWindowTest, SteppingDecodesEachFrameWithItsOwnReceptionTime) {
  // Two reception times for four frames; the third frame is a nominal-mode one.
  CaptureBuilder capture;
  // The 999 ms do not appear in the shown date and do not round the seconds up to 12:00:01. The
  // foreign frame between the two records is not counted as a frame.
  capture.timestamp(testing::unixMillis(2021, 4, 10, 12, 0, 0, 999))
      .frame(satelliteFrame().to("QST").withSequence(1).bytes())
      .frame(otherStationFrame("DK0WCY", "beacon"))
      .timestamp(testing::unixMillis(2021, 4, 10, 23, 59, 59))
      .frame(satelliteFrame().to("QST").withSequence(2).withBatteryMv(7999).bytes())
      .frame(satelliteFrame().withMode(0x01).withSequence(3).bytes())
      .frame(satelliteFrame().withSequence(4).withRssi(958).bytes());
  open(write("pass.kss", capture));

  EXPECT_EQ(text(20), " RX date: 4/10/2021 12:00:00 PM UTC");
  EXPECT_EQ(text(7), " Sequence number: 1");
  EXPECT_EQ(text(6), " Safe mode beacon  ");

  pressUp();
  EXPECT_EQ(text(20), " RX date: 4/10/2021 11:59:59 PM UTC");
  EXPECT_EQ(text(7), " Sequence number: 2");
  EXPECT_EQ(text(9), " EPS battery voltage:  7.999 V");

  pressUp();
  // Frame 3 is the nominal-mode beacon. Its lines past the open command's own set stay hidden.
  EXPECT_EQ(text(20), "");  // no record of its own: no time that belongs to another frame
  EXPECT_EQ(text(6), " Nominal mode beacon   (not yet implemented) ");
  EXPECT_EQ(shown(), names({"UpDown1", "Label1", "Label2", "Label4", "Label5", "Label6", "Label20"}));

  pressUp();
  EXPECT_EQ(text(6), " Safe mode beacon  ");
  EXPECT_EQ(text(7), " Sequence number: 4");
  // An RSSI reading of 958 is shown as bad data, while frame 4 shows all 21 lines.
  EXPECT_EQ(text(17), " TRXUV RX RSSI:  Bad data !");
  std::set<QString> all = labelRange(1, 21);
  all.insert("UpDown1");
  EXPECT_EQ(shown(), all);
  EXPECT_TRUE(reporter_.messages.empty());
}

// Decoding of frame 1 stops at its tenth step. The lines after that step keep their initial texts,
// which match their object names, while the summary and the export still cover both frames.
TEST_F(MainWindowTest, AFirstFrameTooShortToDecodeKeepsTheSummaryAndTheWholeExport) {
  const Bytes shortFrame = satelliteFrame().to("QST").withLength(40).bytes();
  const Bytes whole = satelliteFrame().to("QST").withSequence(2).bytes();
  open(write("short.kss", CaptureBuilder().frame(shortFrame).frame(whole)));

  EXPECT_EQ(reporter_.messages, std::vector<std::string>({"'$' is not a valid integer value"}));
  EXPECT_EQ(text(4), " This file contains  2  frames");
  EXPECT_EQ(text(5), " AX.25   from:  KRVL2  to:  QST   ");
  EXPECT_EQ(text(12), " TRXUV RX current: 79 mA");  // step 9 was done
  EXPECT_EQ(text(13), "Label13");                    // step 10 failed
  EXPECT_EQ(text(21), "Label21");

  action("Writehexfile1")->trigger();
  // The short frame is exported whole, just like the intact one.
  EXPECT_EQ(testing::fileContent(start_.file("short.HEX")), hexLines({shortFrame, whole}));
}

TEST_F(MainWindowTest, ACaptureCutShortWhoseFirstFrameIsTooShortReportsBothFailures) {
  const Bytes shortFrame = satelliteFrame().withLength(30).bytes();
  open(write("cut.kss", CaptureBuilder().frame(shortFrame).raw({0xC0, 0x00, 0x96})));

  // The read failure is reported first, and then the decode failure of the one frame that was
  // read.
  EXPECT_EQ(reporter_.messages,
            std::vector<std::string>({"Read beyond end of file", "'$' is not a valid integer value"}));
  EXPECT_EQ(text(4), " This file contains  1  frame");
  EXPECT_TRUE(action("Writehexfile1")->isEnabled());
}

TEST_F(MainWindowTest, ExportWritesTheLastCaptureOpenedToTheStartDirectory) {
  EXPECT_FALSE(action("Writehexfile1")->isEnabled());

  // A frame with bytes that the capture carries escaped.
  const Bytes escaped = satelliteFrame().withAntennaA(0xC0DB).bytes();
  const Bytes plain = satelliteFrame().withSequence(7).bytes();
  const std::string first = write("first.kss", CaptureBuilder().frame(escaped).frame(plain).frame(escaped));
  open(first);
  ASSERT_TRUE(action("Writehexfile1")->isEnabled());
  action("Writehexfile1")->trigger();
  const std::string expected = hexLines({escaped, plain, escaped});
  EXPECT_EQ(testing::fileContent(start_.file("first.HEX")), expected);
  EXPECT_FALSE(std::filesystem::exists(files_.file("first.HEX")));

  // A cancelled open keeps the capture: the export writes it again.
  std::filesystem::remove(start_.file("first.HEX"));
  cancelOpen();
  action("Writehexfile1")->trigger();
  EXPECT_EQ(testing::fileContent(start_.file("first.HEX")), expected);
  EXPECT_EQ(edit1()->text(), " Writing first.HEX");

  // A capture without the satellite's frames cannot be exported.
  open(write("foreign.kss", CaptureBuilder().frame(otherStationFrame("DK0WCY", "beacon"))));
  EXPECT_FALSE(action("Writehexfile1")->isEnabled());
  open(write("empty.kss", CaptureBuilder()));
  EXPECT_FALSE(action("Writehexfile1")->isEnabled());
  EXPECT_TRUE(reporter_.messages.empty());
}

TEST_F(MainWindowTest, AFailedExportIsReportedAndLeavesThePathLine) {
  const std::string path = write("pass.kss", beacons(2));
  open(path);
  // The directory the program was started from is gone.
  std::filesystem::current_path(files_.path());
  std::filesystem::remove_all(start_.path());

  action("Writehexfile1")->trigger();
  // The failed write is reported in a box, and the path line keeps the capture's path instead of
  // showing " Writing ...".
  EXPECT_EQ(reporter_.messages, std::vector<std::string>({"Invalid filename"}));
  EXPECT_EQ(edit1()->text().toStdString(), path);
  EXPECT_TRUE(action("Writehexfile1")->isEnabled());
}

TEST_F(MainWindowTest, HelpAndAboutShowTheirWindowsModelessAndOnlyRaiseThemWhenOpen) {
  // Only non-spontaneous show events are counted. A second trigger that only raises a window that
  // is already visible therefore leaves the count at 1.
  struct CountingWindow : QWidget {
    int shows = 0;
    void showEvent(QShowEvent* event) override {
      if (!event->spontaneous()) ++shows;
    }
  } about, help;
  form_->setSecondaryWindows(&about, &help);

  action("help")->trigger();
  action("help")->trigger();
  EXPECT_TRUE(help.isVisible());
  EXPECT_EQ(help.shows, 1);
  EXPECT_FALSE(about.isVisible());

  action("About1")->trigger();
  EXPECT_TRUE(about.isVisible());
  EXPECT_EQ(about.shows, 1);
  // Neither keeps the program running once the main window is closed.
  EXPECT_FALSE(help.testAttribute(Qt::WA_QuitOnClose));
  EXPECT_FALSE(about.testAttribute(Qt::WA_QuitOnClose));
  // The main window stays usable beside them.
  open(write("pass.kss", beacons(2)));
  EXPECT_TRUE(reporter_.messages.empty());
  EXPECT_EQ(text(4), " This file contains  2  frames");
  // The fake windows are locals of this test and are destroyed before TearDown. The form is
  // cleared here so that it holds no pointers to them.
  form_->setSecondaryWindows(nullptr, nullptr);
}

TEST_F(MainWindowTest, WindowHasItsFixedSizeAndEveryControlItsPlace) {
  EXPECT_EQ(form_->centralWidget()->size(), QSize(557, 496));
  // The client area is fixed at 557 by 496, and the window is taller by exactly the menu bar.
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(form_->size(), QSize(557, 496 + form_->menuBar()->height()));
  EXPECT_EQ(form_->minimumSize(), form_->maximumSize());
  EXPECT_FALSE(form_->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_TRUE(form_->windowFlags() & Qt::WindowCloseButtonHint);

  EXPECT_EQ(edit1()->geometry(), QRect(8, 8, 537, 21));
  EXPECT_EQ(image1()->geometry(), QRect(56, 40, 443, 442));
  EXPECT_EQ(selector()->geometry(), QRect(496, 88, 20, 25));
  EXPECT_EQ(selector()->minimum(), 1);
  EXPECT_EQ(selector()->position(), 1);
  EXPECT_EQ(selector()->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(selector()->upButton()->focusPolicy(), Qt::NoFocus);

  // Each entry gives a line number and the top-left corner of that label in client coordinates.
  // The lines form a left column at x 16 and a right column at x 272, stepping 40 pixels down from
  // y 56. Label1 is the exception, at x 472.
  const struct {
    int number, x, y;
  } places[] = {{5, 16, 56},   {20, 272, 56},  {4, 16, 96},   {2, 272, 96},   {1, 472, 96},   {6, 16, 136},
                {21, 272, 136}, {7, 16, 176},  {3, 272, 176}, {9, 16, 216},   {8, 272, 216},  {10, 16, 256},
                {13, 272, 256}, {11, 16, 296}, {12, 272, 296}, {14, 16, 336}, {15, 272, 336}, {16, 16, 376},
                {17, 272, 376}, {18, 16, 416}, {19, 272, 416}};
  for (const auto& place : places) {
    SCOPED_TRACE(place.number);
    QLabel* label = line(place.number);
    EXPECT_EQ(label->pos(), QPoint(place.x, place.y));
    EXPECT_EQ(label->height(), 13);
    // Each label is exactly as wide as its text in its own font; LinesGrowAndShrinkWithTheirText
    // checks that this still holds after the text changes.
    EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_TRUE(label->font().bold());
    EXPECT_TRUE(label->autoFillBackground());
  }
  EXPECT_EQ(text(2), " Choose the frame to be decoded:");
  // These initial texts are the ones shown before anything has been opened.
  EXPECT_EQ(text(4), "label4");
  EXPECT_EQ(text(1), "0");
  EXPECT_EQ(line(4)->toolTip(), "List of received thumbnails, puzzles or other scheduled images");
  EXPECT_EQ(line(4)->toolTipDuration(), 2500);
  // The tooltip appears after 500 ms and stays for 2500 ms.
  EXPECT_EQ(line(4)->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, line(4)), 500);
}

TEST_F(MainWindowTest, LinesGrowAndShrinkWithTheirText) {
  // The long name goes into Label5's "is not a valid file" text, which makes the label wide. The
  // shorter "AX.25 from" text of the next open must then shrink it again.
  open(write("a-rather-long-capture-file-name-for-this-line.kss", CaptureBuilder()));
  const int wide = line(5)->width();
  EXPECT_EQ(wide, line(5)->fontMetrics().horizontalAdvance(text(5)));
  open(write("pass.kss", beacons(2)));
  EXPECT_LT(line(5)->width(), wide);
  EXPECT_EQ(line(5)->width(), line(5)->fontMetrics().horizontalAdvance(text(5)));
  EXPECT_EQ(line(5)->height(), 13);
}

TEST_F(MainWindowTest, FourLinesLieBeneathThePictureAndTheOthersAbove) {
  // Only the reading display shows lines over the picture; show them all.
  for (int number = 1; number <= 21; ++number) line(number)->show();
  selector()->show();
  QWidget* client = form_->centralWidget();
  const QRect picture = image1()->geometry();
  for (int number = 1; number <= 21; ++number) {
    SCOPED_TRACE(number);
    const QRect area = line(number)->geometry().intersected(picture);
    if (area.isEmpty()) continue;
    // Where they overlap, Label1 to Label4 lie under the picture, so childAt at the centre of the
    // overlap finds the picture; for every other line it finds the line itself.
    const bool beneath = number == 4 || number == 1 || number == 2 || number == 3;
    EXPECT_EQ(client->childAt(area.center()), beneath ? static_cast<QWidget*>(image1()) : line(number));
  }
  const QRect arrows = selector()->geometry().intersected(picture);
  ASSERT_FALSE(arrows.isEmpty());
  // The arrows lie above the picture, so the widget hit at their centre is one of the selector's
  // own children.
  EXPECT_TRUE(selector()->isAncestorOf(client->childAt(arrows.center())));
}

TEST_F(MainWindowTest, TypefaceIsTheChosenSansSerifAtElevenPixels) {
  // The expected family comes from the same choice the window makes among the installed fonts. The
  // test stops if that choice comes back empty.
  const QString family = nearestSansSerifFamily(QFontDatabase::families());
  ASSERT_FALSE(family.isEmpty()) << "no plain sans-serif face of our list is installed";
  for (QWidget* control : {static_cast<QWidget*>(edit1()), static_cast<QWidget*>(line(5))}) {
    const QFontInfo used(control->font());
    EXPECT_EQ(used.family(), family);
    EXPECT_EQ(used.pixelSize(), 11);
  }
  // The path line uses the same face and size as the labels but is not bold, while every label is
  // bold.
  EXPECT_FALSE(edit1()->font().bold());
}

TEST_F(MainWindowTest, ArrowsAndPictureHaveNamesForAScreenReader) {
  const auto nameOf = [](QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    // A widget without an accessible interface yields "(none)" instead of a null dereference.
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
  };
  EXPECT_EQ(nameOf(selector()->upButton()), "Next frame");
  EXPECT_EQ(nameOf(selector()->downButton()), "Previous frame");
  EXPECT_EQ(nameOf(image1()), "Korvel-2");
}

// Lets this process's address space grow by only `headroom` bytes more.
bool limitAddressSpace(std::uint64_t headroom) {
  // The first field of /proc/self/statm is the process's total size in pages. The limit is that
  // size plus `headroom`. For example, 100000 pages of 4096 bytes plus 384 MiB gives 409600000 +
  // 402653184 bytes. The soft and hard limits are both set to it.
  std::uint64_t pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  const rlim_t limit = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + headroom;
  const rlimit limits{limit, limit};
  // This returns false when statm could not be read or setrlimit refused the limit, which lets the
  // caller tell that apart from a failed outcome.
  return pages > 0 && ::setrlimit(RLIMIT_AS, &limits) == 0;
}

TEST_F(MainWindowTest, ACaptureTooLargeForMemoryIsReportedAndTheProgramGoesOn) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory cannot live under an address-space limit";
#endif
  // A beacon whose closing FEND never comes: a gigabyte of zeros, all of it
  // one frame (a sparse file, so that it costs no disk).
  const std::string endless = write("endless.kss", CaptureBuilder().raw({0xC0, 0x00}).raw(satelliteFrame().bytes()));
  // 1 << 30 is one gibibyte. Extending the file this way adds zeros after the unterminated beacon,
  // so the whole tail reads as a single frame.
  ASSERT_EQ(::truncate(endless.c_str(), std::int64_t{1} << 30), 0);
  const std::string small = write("small.kss", beacons(2));
  open(small);

  // The limit holds in a process of its own: the whole test again, in a
  // fresh copy of this program (a forked copy of a running Qt would lack
  // its threads), which exits 0 when all went as it should.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // After "Out of memory", the box must see only the picture with export off, and the next open
  // must then show its 2 frames. The single space between the two parts comes from the space
  // appended after each shown name.
  const std::string expected = "Out of memory; at the box: Image1 export disabled | then:  This file contains  2  frames";
  // In the child, the whole test runs again, so `small` is already open when the body starts. The
  // child exits with 2 if the limit could not be set and with 1 if the outcome differs. The
  // outcome line is printed either way, so a failure shows what actually happened.
  EXPECT_EXIT(
      {
        if (!limitAddressSpace(std::uint64_t{384} << 20)) std::_Exit(2);
        std::string atTheBox;
        reporter_.onReport = [&] {
          // The names come out of the ordered set, each followed by a blank, and then the state of
          // the export command.
          for (const QString& name : shown()) atTheBox += name.toStdString() + " ";
          atTheBox += action("Writehexfile1")->isEnabled() ? "export enabled" : "export disabled";
        };
        open(endless);
        reporter_.onReport = nullptr;
        std::string outcome;
        for (const std::string& message : reporter_.messages) outcome += message + ";";
        // The program goes on: the next capture opens as ever.
        open(small);
        outcome += " at the box: " + atTheBox + " | then: " + text(4).toStdString();
        std::fprintf(stderr, "outcome: %s\n", outcome.c_str());
        std::_Exit(outcome == expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "outcome: ");
}

TEST(WindowFont, FallsBackToTheNearestFaceThatIsInstalled) {
  // Each case pairs a list of installed families with the face that should be chosen. The cases
  // rank MS Sans Serif above Liberation Sans, and Liberation Sans above DejaVu Sans. When only
  // serif or other faces are installed, the result is an empty string.
  const struct {
    QStringList installed;
    QString expected;
  } cases[] = {
      {{"DejaVu Sans", "MS Sans Serif", "Liberation Sans"}, "MS Sans Serif"},
      {{"DejaVu Sans", "DejaVu Serif", "Liberation Sans"}, "Liberation Sans"},
      {{"DejaVu Serif", "DejaVu Sans"}, "DejaVu Sans"},
      {{"Noto Serif", "Courier"}, ""},
  };
  // The installed list is joined into the failure message, so a failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(nearestSansSerifFamily(c.installed), c.expected) << c.installed.join(",").toStdString();
}

}  // namespace
}  // namespace krvl2
