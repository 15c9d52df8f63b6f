// SPDX-License-Identifier: GPL-3.0-or-later
// A capture that reaches the window from the desktop (the program's argument,
// or a file dropped on the window) opens exactly as one confirmed in the open
// dialog: each case is opened both ways, in two windows, and what the two
// windows show and hold must be the same.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QWindow>
#include <filesystem>
#include <memory>

#include "app/main_window.h"
#include "app/start_arguments.h"
#include "app/up_down.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"
#include "window_harness.h"

namespace krvl2 {
namespace {

using testing::Bytes;
using testing::CaptureBuilder;
using testing::otherStationFrame;
using testing::satelliteFrame;

// Builds a capture of `count` satellite beacons to QST, each after its own time stamp record (the
// last argument of unixMillis grows with i) and with sequence number i, so beacons(3) holds
// sequences 0, 1 and 2; it returns the builder, so callers can chain more frames or raw bytes.
CaptureBuilder beacons(int count) {
  CaptureBuilder capture;
  for (int i = 0; i < count; ++i) {
    capture.timestamp(testing::unixMillis(2021, 4, 10, 12, 0, i))
        .frame(satelliteFrame().to("QST").withSequence(static_cast<std::uint16_t>(i)).bytes());
  }
  return capture;
}

// Everything a person sees of the window and everything an export or the next
// dialog would use.
struct WindowSnapshot {
  // Filled in label order from 1 to 21, so two snapshots are compared label by label; visibility
  // is taken relative to the form, so it does not depend on the desktop showing the window.
  QStringList lines;  // "Label5 shown: text", one a line
  bool pictureShown = false;
  bool selectorShown = false;
  int selectorPosition = 0;
  QString pathLine;
  bool exportEnabled = false;
  // The path an export would write to, read from the decoder state rather than from the screen.
  std::string exportPath;
  std::int32_t frameCount = 0;
  std::int32_t selectedFrame = 0;
  // A copy of every message the reporter has received so far, that is, of every error box the
  // person would have seen.
  std::vector<std::string> messages;
  // Holds only the preset given to the dialog that snapshot() opens itself.
  QStringList presetsOfNextDialog;

  // Compares every member, so two windows count as equal only if all of the above agree.
  bool operator==(const WindowSnapshot&) const = default;
};

// Lets gtest print a snapshot when an EXPECT_EQ on two of them fails; it prints only the number of
// messages, not their text.
void PrintTo(const WindowSnapshot& s, std::ostream* out) {
  *out << s.lines.join(" | ").toStdString() << " | picture " << s.pictureShown << " | selector " << s.selectorShown
       << "@" << s.selectorPosition << " | path line \"" << s.pathLine.toStdString() << "\" | export "
       << s.exportEnabled << " " << s.exportPath << " | frames " << s.frameCount << "/" << s.selectedFrame
       << " | messages " << s.messages.size() << " | presets " << s.presetsOfNextDialog.join(",").toStdString();
}

// One window with its stand-ins for the person, started from `start`.
class Window {
 public:
  // The form is handed the reporter and the chooser; because those members are declared before
  // `form`, they are built before it and destroyed after it.
  Window() {
    form = std::make_unique<TForm1>(reporter, chooser);
    // Showing the form creates its native window, which the drop test needs from windowHandle().
    form->show();
  }

  // Scripts the chooser to confirm `path`, then runs the open command, which is the same route a
  // person takes through the dialog.
  void openInDialog(const QString& path) {
    chooser.willConfirm(path);
    action("OpenKSSfile1")->trigger();
  }

  // Lets the window handle what is waiting, as the event loop would.
  static void settle() {
    // Runs several passes, because handling one event can post another (an open that is deferred
    // until the window is up, for example).
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  // Both lookups go by object name and return null when nothing matches; the callers use the
  // result without checking it.
  QAction* action(const char* name) const { return form->findChild<QAction*>(QString::fromLatin1(name)); }
  QLabel* line(int number) const { return form->findChild<QLabel*>(QStringLiteral("Label%1").arg(number)); }

  // Ends with a cancelled dialog, to see what the dialog would offer next.
  WindowSnapshot snapshot() {
    // Read every field before the dialog below, which changes what the window shows.
    WindowSnapshot s;
    for (int number = 1; number <= 21; ++number) {
      QLabel* const label = line(number);
      s.lines << QStringLiteral("Label%1 %2: %3")
                     .arg(number)
                     .arg(label->isVisibleTo(form.get()) ? "shown" : "hidden")
                     .arg(label->text());
    }
    s.pictureShown = form->findChild<QLabel*>(QStringLiteral("Image1"))->isVisibleTo(form.get());
    auto* selector = form->findChild<UpDown*>(QStringLiteral("UpDown1"));
    s.selectorShown = selector->isVisibleTo(form.get());
    s.selectorPosition = selector->position();
    s.pathLine = form->findChild<QLineEdit*>(QStringLiteral("Edit1"))->text();
    s.exportEnabled = action("Writehexfile1")->isEnabled();
    s.exportPath = form->decoderState().HexExportPath;
    s.frameCount = form->decoderState().SatelliteFrameCount;
    s.selectedFrame = form->decoderState().SelectedFrame;
    s.messages = reporter.messages;
    // Cancelling also changes the window: it returns to the idle display. For that reason, take a
    // snapshot only once per window, as its last step.
    chooser.willCancel();
    action("OpenKSSfile1")->trigger();
    // back() is the preset of the dialog just cancelled, that is, the path the next open would
    // offer.
    s.presetsOfNextDialog = QStringList{chooser.presets().back()};
    return s;
  }

  // The form keeps working with these two, so they must stay declared before `form`.
  testing::RecordingReporter reporter;
  testing::ScriptedChooser chooser;
  std::unique_ptr<TForm1> form;
};

class DesktopOpenTest : public ::testing::Test {
 protected:
  // The export lands in the current directory, so each test starts inside `start_`; the old
  // directory is restored afterwards because the current directory belongs to the whole process.
  void SetUp() override {
    previousDirectory_ = std::filesystem::current_path();
    std::filesystem::current_path(start_.path());
  }
  void TearDown() override { std::filesystem::current_path(previousDirectory_); }

  // Captures go into `files_` and not into `start_`, which keeps an export beside the capture
  // distinguishable from one in the start directory.
  QString write(const std::string& name, const CaptureBuilder& capture) {
    const std::string path = files_.file(name);
    capture.writeTo(path);
    return QString::fromStdString(path);
  }

  struct Case {
    const char* what;
    QString path;
  };

  // The outcomes of an open that matter: frames, none, an empty file, a file
  // that is not there, a capture cut short after its frames.
  std::vector<Case> cases() {
    // Only the first 20 bytes of this beacon (sequence 3) are written, so the last frame of the
    // "cut short" capture never ends.
    const Bytes fourth = satelliteFrame().to("QST").withSequence(3).bytes();
    // "Twelve" is two runs of beacons(6) with one frame from another station between them, so
    // sequences 0 to 5 appear twice. "one.KSS" uses an upper-case extension. "typo.kss" is never
    // written.
    return {
        {"twelve satellite frames among others",
         write("pass.kss", beacons(6).frame(otherStationFrame("DK0WCY", "beacon")).raw(beacons(6).bytes()))},
        {"one satellite frame", write("one.KSS", beacons(1))},
        {"empty file", write("empty.kss", CaptureBuilder())},
        {"no satellite frame", write("foreign.kss", CaptureBuilder().frame(otherStationFrame("DK0WCY", "beacon")))},
        {"cut short", write("cut.kss", beacons(3).raw({0xC0, 0x00}).raw(Bytes(fourth.begin(), fourth.begin() + 20)))},
        {"not there", QString::fromStdString(files_.file("typo.kss"))},
    };
  }

  testing::TempDir start_;
  testing::TempDir files_;

 private:
  std::filesystem::path previousDirectory_;
};

TEST_F(DesktopOpenTest, ACaptureGivenAtStartOpensOnceTheWindowIsUpAsTheDialogOpensIt) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    Window byDialog;
    byDialog.openInDialog(c.path);

    // As main() does with the program's argument.
    const StartArguments start = parseStartArguments({c.path}, QDir::currentPath());
    ASSERT_TRUE(start.capture.has_value());
    Window byArgument;
    // Right after this call nothing is loaded yet; the capture opens only once pending events are
    // handled.
    byArgument.form->openGivenCapture(*start.capture);
    // The window first comes up as usual, with nothing loaded ...
    EXPECT_TRUE(byArgument.line(5)->isHidden());
    EXPECT_FALSE(byArgument.action("Writehexfile1")->isEnabled());
    // ... and then opens the capture.
    Window::settle();

    // Each snapshot cancels its own window's dialog, so the order of the two calls does not
    // matter.
    EXPECT_EQ(byArgument.snapshot(), byDialog.snapshot());
  }
}

// The double spaces in the expected label texts are part of the display.
TEST_F(DesktopOpenTest, TheLoadedDisplayOfACaptureGivenAtStart) {
  const QString path = write("pass.kss", beacons(3));
  Window window;
  window.form->openGivenCapture(path);
  Window::settle();

  EXPECT_TRUE(window.reporter.messages.empty());
  EXPECT_EQ(window.line(4)->text(), " This file contains  3  frames");
  EXPECT_EQ(window.line(5)->text(), " AX.25   from:  KRVL2  to:  QST   ");
  EXPECT_TRUE(window.line(20)->isVisibleTo(window.form.get()));
  EXPECT_EQ(window.form->findChild<QLineEdit*>(QStringLiteral("Edit1"))->text(), path);
  QAction* writeHex = window.action("Writehexfile1");
  ASSERT_TRUE(writeHex->isEnabled());
  // The export file takes the capture's base name with the extension HEX, and it goes to the
  // current directory (start_), not next to the capture in files_.
  writeHex->trigger();
  // The export goes where the window was started, as after the dialog.
  EXPECT_TRUE(std::filesystem::exists(start_.file("pass.HEX")));
}

// A drag as a file manager makes it.
struct Drag {
  const char* what;
  QList<QUrl> urls;
  // The actions the source offers; the window takes a drop only as a copy.
  Qt::DropActions possible;
  Qt::KeyboardModifiers keys;  // Shift asks for a move
  // Whether the window accepts both the drag-enter and the drop.
  bool accepted;
};

// Accepted drags are compared with a dialog open of the same path, so a path that has vanished
// yields the same messages that the dialog would give. Rejected drags must leave the earlier
// capture in place.
TEST_F(DesktopOpenTest, ADroppedCaptureOpensAsTheDialogOpensItAndIsNeverMoved) {
  const QString earlier = write("earlier.kss", beacons(4));
  const QString capture = write("dropped.kss", beacons(2));
  const QUrl file = QUrl::fromLocalFile(capture);
  const QString gone = QString::fromStdString(files_.file("gone.kss"));
  const Drag drags[] = {
      {"one capture", {file}, Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, true},
      // Taken as a move, the file manager would delete the capture.
      {"one capture, Shift held for a move", {file}, Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, true},
      {"a capture removed since the drag began", {QUrl::fromLocalFile(gone)}, Qt::CopyAction, Qt::NoModifier, true},
      {"a source that only moves", {file}, Qt::MoveAction, Qt::NoModifier, false},
      {"two captures", {file, QUrl::fromLocalFile(write("other.kss", beacons(1)))}, Qt::CopyAction, Qt::NoModifier,
       false},
      {"a directory", {QUrl::fromLocalFile(QString::fromStdString(files_.path()))}, Qt::CopyAction, Qt::NoModifier,
       false},
      {"a web address", {QUrl(QStringLiteral("https://www.example.org/pass.kss"))}, Qt::CopyAction, Qt::NoModifier,
       false},
      {"no file at all", {}, Qt::CopyAction, Qt::NoModifier, false},
  };

  for (const Drag& drag : drags) {
    SCOPED_TRACE(drag.what);
    // Dropped on a window that shows an earlier capture.
    Window window;
    window.openInDialog(earlier);
    Window byDialog;
    byDialog.openInDialog(earlier);
    // Every accepted drag carries exactly one URL, so first() always has something to return.
    if (drag.accepted) byDialog.openInDialog(drag.urls.first().toLocalFile());

    QMimeData data;
    data.setUrls(drag.urls);
    // Without URLs the data would be empty; plain text makes it a real drag that still carries no
    // file.
    if (drag.urls.isEmpty()) data.setText(QStringLiteral("some text"));
    // Handed to the window as the window system hands it, over the path
    // line, which is no target of its own.
    QWindow* target = window.form->windowHandle();
    ASSERT_NE(target, nullptr);
    auto* pathLine = window.form->findChild<QLineEdit*>(QStringLiteral("Edit1"));
    // This point lies inside the path line; the assertion below checks that, so the drop really
    // passes over a widget that is not a drop target.
    const QPointF where = pathLine->mapTo(window.form.get(), QPointF(20, 10));
    ASSERT_EQ(window.form->childAt(where.toPoint()), pathLine);

    QDragEnterEvent enter(where.toPoint(), drag.possible, &data, Qt::LeftButton, drag.keys);
    QCoreApplication::sendEvent(target, &enter);
    EXPECT_EQ(enter.isAccepted(), drag.accepted);

    QDropEvent drop(where, drag.possible, &data, Qt::LeftButton, drag.keys);
    QCoreApplication::sendEvent(target, &drop);
    EXPECT_EQ(drop.isAccepted(), drag.accepted);
    if (drag.accepted) {
      // A copy even when Shift or a move-capable source asks for a move, so the file manager never
      // deletes the file.
      EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    }
    Window::settle();

    EXPECT_EQ(window.snapshot(), byDialog.snapshot());
    // The dropped capture survives every drag, whether accepted or not.
    EXPECT_TRUE(QFile::exists(capture));
  }
}

// `here` is the current directory. Relative paths are resolved against it and normalised, so
// "../2021/./pass.kss" becomes /home/op/2021/pass.kss. After "--", or on its own, a dash starts a
// path. An unknown option still leaves the capture parsed. Two paths give an error and no capture.
// Every error ends with the help hint.
TEST(StartArguments, NothingOrOneCapture) {
  const QString here = QStringLiteral("/home/op/passes");
  const struct {
    QStringList arguments;
    std::optional<QString> capture;
    bool help, version;
    QString error;
  } cases[] = {
      {{}, std::nullopt, false, false, ""},
      {{"pass.kss"}, "/home/op/passes/pass.kss", false, false, ""},
      {{"../2021/./pass.kss"}, "/home/op/2021/pass.kss", false, false, ""},
      {{"/media/op/PASS.KSS"}, "/media/op/PASS.KSS", false, false, ""},
      {{"--", "-pass.kss"}, "/home/op/passes/-pass.kss", false, false, ""},
      {{"-"}, "/home/op/passes/-", false, false, ""},
      {{"--help"}, std::nullopt, true, false, ""},
      {{"-h", "pass.kss"}, "/home/op/passes/pass.kss", true, false, ""},
      {{"--version"}, std::nullopt, false, true, ""},
      {{"--open", "pass.kss"}, "/home/op/passes/pass.kss", false, false,
       "unknown option '--open' (try 'krvl2-decoder --help')"},
      {{"a.kss", "b.kss"}, std::nullopt, false, false, "one capture at a time, not 2 (try 'krvl2-decoder --help')"},
      {{"-x", "--help"}, std::nullopt, true, false, "unknown option '-x' (try 'krvl2-decoder --help')"},
      {{""}, std::nullopt, false, false, "the capture's path is empty (try 'krvl2-decoder --help')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const StartArguments parsed = parseStartArguments(c.arguments, here);
    EXPECT_EQ(parsed.capture, c.capture);
    EXPECT_EQ(parsed.help, c.help);
    EXPECT_EQ(parsed.version, c.version);
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace krvl2

namespace krvl2 {
namespace {

// The source that grows as one line: what is followed or received, at what
// speed, recorded where.
std::string describe(const std::optional<LiveSourceSettings>& live) {
  // Appends the parts in a fixed order with no separator between follow, tcp and device; the cases
  // that parse without an error have only one of them.
  if (!live) return "none";
  std::string text;
  if (live->follow) text += "follow " + *live->follow;
  if (live->reception.kissTcp) text += "tcp " + *live->reception.kissTcp;
  if (live->reception.kissDevice) text += "device " + *live->reception.kissDevice;
  if (live->reception.baud) text += " at " + std::to_string(*live->reception.baud);
  if (live->reception.record) text += " recording " + *live->reception.record;
  return text;
}

// No case here yields a capture, even "pass.kss --follow", where the path goes to --follow. Every
// error leaves the live settings empty. Device and record paths are resolved against `here`, just
// as captures are.
TEST(StartArguments, ASourceThatGrows) {
  const QString here = QStringLiteral("/home/op/passes");
  const struct {
    QStringList arguments;
    std::string live;
    QString error;
  } cases[] = {
      {{"--kiss-tcp", "127.0.0.1:8001"}, "tcp 127.0.0.1:8001", ""},
      {{"--kiss-tcp=[::1]:8001", "--record", "pass.kss"}, "tcp [::1]:8001 recording /home/op/passes/pass.kss", ""},
      {{"--record=../a/./pass.kss", "--kiss-tcp", "modem.local:8001"},
       "tcp modem.local:8001 recording /home/op/a/pass.kss", ""},
      {{"--kiss-device", "/dev/ttyUSB0", "--baud", "9600"}, "device /dev/ttyUSB0 at 9600", ""},
      {{"--kiss-device", "pty"}, "device /home/op/passes/pty", ""},
      {{"--follow", "pass.kss"}, "follow /home/op/passes/pass.kss", ""},
      {{"pass.kss", "--follow"}, "follow /home/op/passes/pass.kss", ""},
      {{"--kiss-tcp", "8001"}, "none", "--kiss-tcp takes HOST:PORT, not '8001'"},
      {{"--kiss-tcp", ":8001"}, "none", "--kiss-tcp takes HOST:PORT, not ':8001'"},
      {{"--kiss-tcp", "host:65536"}, "none", "--kiss-tcp takes HOST:PORT, not 'host:65536'"},
      {{"--kiss-tcp", "host: 80"}, "none", "--kiss-tcp takes HOST:PORT, not 'host: 80'"},
      {{"--kiss-tcp"}, "none", "--kiss-tcp needs a value"},
      {{"--kiss-tcp="}, "none", "--kiss-tcp needs a value"},
      {{"--kiss-device", "/dev/ttyS0", "--baud", "1000"}, "none", "--baud 1000 is not a serial line speed"},
      {{"--kiss-device", "/dev/ttyS0", "--baud", "+9600"}, "none", "--baud +9600 is not a serial line speed"},
      {{"--kiss-tcp", "h:1", "--kiss-device", "/dev/ttyS0"}, "none",
       "choose one of --kiss-tcp, --kiss-device and --follow"},
      {{"--kiss-tcp", "h:1", "--follow", "pass.kss"}, "none", "choose one of --kiss-tcp, --kiss-device and --follow"},
      {{"--kiss-tcp", "h:1", "--baud", "9600"}, "none", "--baud goes with --kiss-device"},
      {{"--follow", "pass.kss", "--record", "copy.kss"}, "none", "--record goes with --kiss-tcp or --kiss-device"},
      {{"--record", "copy.kss", "pass.kss"}, "none", "--record goes with --kiss-tcp or --kiss-device"},
      {{"--follow"}, "none", "--follow takes one capture"},
      {{"--follow", "a.kss", "b.kss"}, "none", "--follow takes one capture"},
      {{"--kiss-tcp", "h:1", "pass.kss"}, "none", "no capture goes with --kiss-tcp"},
      {{"--kiss-device", "/dev/ttyS0", "pass.kss"}, "none", "no capture goes with --kiss-device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    const StartArguments parsed = parseStartArguments(c.arguments, here);
    EXPECT_EQ(describe(parsed.live), c.live);
    EXPECT_EQ(parsed.capture, std::nullopt);
    // The help hint is appended to every expected error; an empty one stays empty.
    EXPECT_EQ(parsed.error, c.error.isEmpty() ? c.error : c.error + " (try 'krvl2-decoder --help')");
  }
}

}  // namespace
}  // namespace krvl2
