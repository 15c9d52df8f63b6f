// SPDX-License-Identifier: GPL-3.0-or-later
// The main window following a source that grows: TForm1's end of a live
// session (the session itself runs in LiveSource).
//
// The one fact to know first: the beacons go into DecoderState exactly as a
// read of the capture afterwards files them, and by the number the session
// gives them, which is their place in that capture. A record that held frames
// before the session is read first, before the session starts, so frame n in
// the window is frame n of the file, and its time-stamp records are the
// file's, paired by position as a read pairs them; every beacon of the session
// then adds one frame and one record, as it adds them to the file.
//
// What the window shows are the display states of an opened capture: the
// idle display while it waits for the first beacon (the path line saying for
// what), then the capture as the open command shows it, moved on to its last
// frame as the selector's handler moves. A window showing the last frame
// moves on with each new one; a person who stepped back stays where they are.
// What the session tells (a drop, a reconnection) replaces the path line
// until the next beacon: never a box in the middle of a pass.
#include <unistd.h>

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <limits>

#include "app/handler_guard.h"
#include "app/main_window.h"
#include "app/up_down.h"
#include "beacon/summary_lines.h"
#include "beacon/system_locale.h"
#include "capture/kss_reader.h"
#include "capture/windows1252.h"

namespace {

using krvl2::live::SessionEvent;

QString fromWindows1252(const std::string& text) { return QString::fromStdString(krvl2::windows1252ToUtf8(text)); }

// A path or a link's name, as the file system and the session name it.
QString nameText(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }

// " SUBJECT: MESSAGE", as the path line says what the session told.
QString toldLine(const std::string& subject, const std::string& message) {
  return QStringLiteral(" %1: %2").arg(nameText(subject), fromWindows1252(message));
}

// The same for the error box, which takes 8-bit Western text.
std::string toldText(const std::string& subject, const std::string& message) {
  return krvl2::toWindows1252(nameText(subject).toStdString()) + ": " + message;
}

QString waitingLine(const LiveSourceSettings& settings) {
  if (settings.follow) return QStringLiteral(" Waiting for KRVL2 beacons in %1").arg(nameText(*settings.follow));
  QString line = QStringLiteral(" Waiting for KRVL2 beacons from %1").arg(nameText(settings.sourceName()));
  if (settings.reception.record) line += QStringLiteral("; recording to %1").arg(nameText(*settings.reception.record));
  return line;
}

// The path line once beacons come: the capture's path, as an open shows it,
// or the link's name when nothing is recorded.
QString pathLine(const LiveSourceSettings& settings) {
  return nameText(settings.captureFile().value_or(settings.sourceName()));
}

}  // namespace

// A failure of a step that the window takes by itself, moving on to a beacon
// that has just come, is said in the path line: a box would stop the display
// in the middle of a pass.
class TForm1::LiveStepReporter : public ErrorReporter {
 public:
  explicit LiveStepReporter(TForm1& form) : form_(form) {}
  void report(const std::string& message) override {
    form_.Edit1->setText(QStringLiteral(" Frame %1: %2").arg(form_.state_.SelectedFrame).arg(fromWindows1252(message)));
  }

 private:
  TForm1& form_;
};

void TForm1::followLiveSource(const LiveSourceSettings& settings) {
  runHandler(reporter_, [this, &settings] { startLiveSource(settings); });
}

void TForm1::startLiveSource(const LiveSourceSettings& settings) {
  live_.reset();
  apaga();
  state_.SatelliteFramesEscaped.clear();
  state_.SatelliteFrames.clear();
  state_.TimestampRecords.clear();
  state_.SatelliteFrameCount = 0;
  state_.HexExportPath = krvl2::exportPathFor(state_.StartDirectory, settings.exportName());
  Writehexfile1->setEnabled(false);
  liveAttached_ = true;
  liveCaughtUp_ = false;
  if (!liveStepReporter_) liveStepReporter_ = std::make_unique<LiveStepReporter>(*this);
  liveLine_ = waitingLine(settings);
  Edit1->setText(liveLine_);
  // What a record held before is read while nothing writes to it.
  if (!settings.follow && settings.reception.record) readLiveCaptureFile(*settings.reception.record);
  updateLiveDisplay(false);
  live_ = std::make_unique<LiveSource>(settings, static_cast<LiveSource::Listener&>(*this));
  live_->start();
}

void TForm1::liveEvents(std::vector<SessionEvent>& events) {
  if (!liveAttached_) return;
  const bool wasAtLastFrame = liveShown_ && state_.SelectedFrame == state_.SatelliteFrameCount;
  for (const SessionEvent& event : events) {
    // One beacon that cannot be filed (memory) is reported; the others still are.
    runHandler(reporter_, [&] {
      switch (event.kind) {
        case SessionEvent::Kind::Begin:
          beginLiveCapture();
          break;
        case SessionEvent::Kind::Beacon:
          takeLiveBeacon(event);
          liveLine_ = pathLine(live_->settings());
          break;
        case SessionEvent::Kind::Tell:
          liveLine_ = toldLine(event.subject, event.text);
          break;
        case SessionEvent::Kind::End:
          break;
      }
    });
  }
  runHandler(reporter_, [&] { updateLiveDisplay(wasAtLastFrame); });
}

void TForm1::beginLiveCapture() {
  // A capture followed is read from its beginning, also again after it was
  // replaced or cut shorter: what the window held of it goes.
  if (!live_->settings().follow) return;
  state_.SatelliteFramesEscaped.clear();
  state_.SatelliteFrames.clear();
  state_.TimestampRecords.clear();
  state_.SatelliteFrameCount = 0;
  if (liveShown_ && !choosing_) {
    apaga();
    Writehexfile1->setEnabled(false);
  }
  liveShown_ = false;
}

void TForm1::takeLiveBeacon(const SessionEvent& beacon) {
  // Past the largest count the lists take, a beacon is left to the record.
  if (beacon.number <= state_.SatelliteFrameCount || beacon.number > std::numeric_limits<std::int32_t>::max()) return;
  // Frames the lists lack before this one are in the capture's file, with
  // this one: read once, the file then holds them all.
  const std::optional<std::string> file = live_->settings().captureFile();
  if (beacon.number > std::int64_t{state_.SatelliteFrameCount} + 1 && file && !liveCaughtUp_) {
    liveCaughtUp_ = true;
    readLiveCaptureFile(*file);
    if (beacon.number <= state_.SatelliteFrameCount) return;
  }
  state_.SatelliteFrames.append(beacon.text);
  state_.SatelliteFramesEscaped.appendEscapedOfLastOf(state_.SatelliteFrames);
  // The session writes one record with each beacon; the n-th record of the
  // file is the one paired with the n-th beacon.
  state_.TimestampRecords.append(beacon.record);
  ++state_.SatelliteFrameCount;
}

void TForm1::readLiveCaptureFile(const std::string& file) {
  // A record that is not there yet, or cannot be read, the session makes or
  // reports itself.
  if (::access(file.c_str(), R_OK) != 0) return;
  krvl2::DecoderState read;
  read.StartDirectory = state_.StartDirectory;
  krvl2::KssCapture capture = krvl2::ReadKssFile(read, file);
  // A frame cut at the end (by a crash, which the session mends, or being
  // written at this moment) is not one of the frames read.
  [[maybe_unused]] const std::optional<krvl2::Failure> cut = capture.readAvailableFrames(read);
  if (read.SatelliteFrameCount <= state_.SatelliteFrameCount) return;
  state_.SatelliteFramesEscaped = std::move(read.SatelliteFramesEscaped);
  state_.SatelliteFrames = std::move(read.SatelliteFrames);
  state_.TimestampRecords = std::move(read.TimestampRecords);
  state_.SatelliteFrameCount = read.SatelliteFrameCount;
}

void TForm1::updateLiveDisplay(bool wasAtLastFrame) {
  // The idle display stands while the open dialog is up.
  if (!liveAttached_ || choosing_) return;
  Edit1->setText(liveLine_);
  const std::int32_t count = state_.SatelliteFrameCount;
  Writehexfile1->setEnabled(count >= 1);
  if (count == 0) return;
  if (!liveShown_) {
    showLiveCapture();
    return;
  }
  setLabelText(4, fromWindows1252(krvl2::frameCountLine(count)));
  for (QWidget* control : {static_cast<QWidget*>(UpDown1), static_cast<QWidget*>(label(2)),
                           static_cast<QWidget*>(label(1))}) {
    control->setVisible(count != 1);
  }
  UpDown1->setMaximum(count);
  if (wasAtLastFrame && state_.SelectedFrame != count) moveOnToLastFrame();
}

void TForm1::showLiveCapture() {
  // What the open command shows of a capture it has read...
  showReadingDisplay();
  UpDown1->setPosition(1);
  setLabelText(20, QString());
  liveShown_ = true;
  runHandler(*liveStepReporter_, [this] { showCaptureRead(); });
  // ... then moved on to the last frame, as Ctrl+End moves it.
  if (state_.SatelliteFrameCount > 1) {
    Edit1->setText(liveLine_);
    moveOnToLastFrame();
  }
}

void TForm1::moveOnToLastFrame() {
  runHandler(*liveStepReporter_, [this] {
    UpDown1->setPosition(state_.SatelliteFrameCount);
    UpDown1Click();
  });
}

void TForm1::liveEnded(const LiveEnding& ending) {
  if (ending.status == 0) return;
  runHandler(reporter_, [this, &ending] {
    if (!ending.begun) {
      // The source could not be used at all: said as a failed open says it.
      if (liveAttached_) {
        liveLine_ = toldLine(ending.subject, ending.message);
        Edit1->setText(liveLine_);
      }
      reporter_.report(ending.message);
      return;
    }
    const char* what = live_->settings().follow ? "; the capture is no longer followed" : "; reception has stopped";
    if (liveAttached_) {
      liveLine_ = toldLine(ending.subject, ending.message) + QString::fromLatin1(what);
      if (!choosing_) Edit1->setText(liveLine_);
    }
    // Nothing more comes: a box stops no display now, and must not be missed.
    reporter_.report(toldText(ending.subject, ending.message) + what);
  });
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (live_) {
    // The session stops between two frames and closes its record, durable,
    // before the window goes; a record that could not be closed is said.
    const bool wasRunning = live_->running();
    const LiveEnding ending = live_->stop();
    live_.reset();
    if (wasRunning && ending.status != 0 && ending.begun) {
      runHandler(reporter_, [this, &ending] { reporter_.report(toldText(ending.subject, ending.message)); });
    }
  }
  QMainWindow::closeEvent(event);
}
