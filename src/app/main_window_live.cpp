// SPDX-License-Identifier: GPL-3.0-or-later
// The main window following a source that grows: TForm1's end of a live
// session (the session itself runs in LiveSource).
//
// The one fact to know first: the beacons go into DecoderState exactly as a
// read of the capture afterwards files them, and by the number the session
// gives them, which is their place in that capture. A record that held frames
// before the session is read first, so frame n in the window is frame n of
// the file; a beacon whose number the lists already reach came with that read.
//
// What the window shows are the display states of an opened capture: the
// idle display while it waits for the first beacon (the path line saying for
// what), then the capture as the open command shows it, moved on to its last
// frame as the selector's handler moves. A window showing the last frame
// moves on with each new one; a person who stepped back stays where they are.
// What the session tells (a drop, a reconnection) replaces the path line
// until the next beacon: never a box in the middle of a pass.
#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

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
  if (!liveStepReporter_) liveStepReporter_ = std::make_unique<LiveStepReporter>(*this);
  liveLine_ = waitingLine(settings);
  Edit1->setText(liveLine_);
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
  // Also a capture followed that was replaced or cut shorter, which is read
  // again from its beginning: what the window held of it goes.
  state_.SatelliteFramesEscaped.clear();
  state_.SatelliteFrames.clear();
  state_.TimestampRecords.clear();
  state_.SatelliteFrameCount = 0;
  state_.HexExportPath = krvl2::exportPathFor(state_.StartDirectory, live_->settings().exportName());
  liveCaptureRead_ = false;
  if (liveShown_ && !choosing_) {
    apaga();
    Writehexfile1->setEnabled(false);
  }
  liveShown_ = false;
  // A record that held frames before: they are its first frames.
  if (!live_->settings().follow && live_->settings().reception.record) {
    readLiveCaptureFile(std::numeric_limits<std::int32_t>::max());
  }
}

void TForm1::takeLiveBeacon(const SessionEvent& beacon) {
  const std::int32_t count = state_.SatelliteFrameCount;
  // Past the largest count the lists take, a beacon is left to the record.
  if (beacon.number <= count || beacon.number > std::numeric_limits<std::int32_t>::max()) return;
  // Frames the lists lack before this one are in the capture's file.
  if (beacon.number > std::int64_t{count} + 1 && !liveCaptureRead_) {
    readLiveCaptureFile(static_cast<std::int32_t>(beacon.number - 1));
  }
  state_.SatelliteFrames.append(beacon.text);
  state_.SatelliteFramesEscaped.appendEscapedOfLastOf(state_.SatelliteFrames);
  // One record a beacon, so that the n-th record is the n-th beacon's.
  state_.TimestampRecords.append(beacon.record);
  ++state_.SatelliteFrameCount;
}

void TForm1::readLiveCaptureFile(std::int32_t frames) {
  liveCaptureRead_ = true;
  const std::optional<std::string> file = live_->settings().captureFile();
  std::error_code error;
  if (!file || !std::filesystem::exists(*file, error)) return;
  krvl2::DecoderState read;
  read.StartDirectory = state_.StartDirectory;
  krvl2::KssCapture capture = krvl2::ReadKssFile(read, *file);
  // A frame being written at this moment may be cut at the end: the frames
  // before it are all that is wanted.
  [[maybe_unused]] const std::optional<krvl2::Failure> cut = capture.readAvailableFrames(read);
  const std::int32_t keep = std::min(frames, read.SatelliteFrameCount);
  if (keep <= state_.SatelliteFrameCount) return;
  // The file's first frames, each with the record that a read pairs with it.
  krvl2::FrameList escaped;
  krvl2::FrameList frameTexts;
  krvl2::FrameList records;
  for (std::int32_t i = 0; i < keep; ++i) {
    escaped.append(read.SatelliteFramesEscaped.at(i));
    frameTexts.append(read.SatelliteFrames.at(i));
    records.append(read.TimestampRecords.at(i));
  }
  state_.SatelliteFramesEscaped = std::move(escaped);
  state_.SatelliteFrames = std::move(frameTexts);
  state_.TimestampRecords = std::move(records);
  state_.SatelliteFrameCount = keep;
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
