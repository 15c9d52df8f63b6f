// SPDX-License-Identifier: GPL-3.0-or-later
// The main window TForm1: the path line, the satellite picture, the summary
// and beacon lines, the frame selector, and the menu with the open command.
//
// The window is always in one display state: idle (the picture alone),
// reading, invalid file, foreign file, or loaded with one or with more
// frames. Lines keep their texts while hidden, and every line is exactly as
// wide as its text. The handlers are plain methods; the menu and the selector
// reach them through runHandler, so a failure ends the handler and shows the
// error box without ever passing through Qt.
//
// Besides the open dialog, a capture reaches the window from the desktop: as
// the program's argument, or dropped on the window from a file manager. Both
// open it exactly as if it had been confirmed in the dialog.
//
// The window can also follow a source that grows (a modem, a capture being
// written): its beacons are added to the lists as they come, and a display
// that shows the last frame moves on to the new last one as a step of the
// selector would. Keys step through the frames too, each key one step of the
// selector's handler: Up and Down, Page Up and Page Down (ten), Ctrl+Page Up
// and Ctrl+Page Down (a hundred), Ctrl+Home and Ctrl+End (the first and the
// last), Ctrl+G (a frame by its number). None of them is a key that the path
// line or the menu takes.
#pragma once

#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>
#include <vector>

#include "app/capture_dialog.h"
#include "app/error_box.h"
#include "app/go_to_frame_dialog.h"
#include "app/live_source.h"
#include "beacon/locale_settings.h"
#include "capture/decoder_state.h"

class QAction;
class QCloseEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QShowEvent;
class UpDown;

class TForm1 : public QMainWindow, private LiveSource::Listener {
  Q_OBJECT

 public:
  TForm1(ErrorReporter& reporter, CaptureFileChooser& chooser);
  ~TForm1() override;

  // The about window (TForm2) and the help window (TForm3), which " About"
  // and " Help" show. They do not keep the program running on their own.
  void setSecondaryWindows(QWidget* about, QWidget* help);
  // The user's regional settings, for the decoded lines.
  void setLocaleSettings(const krvl2::LocaleSettings& locale) { locale_ = locale; }
  const krvl2::DecoderState& decoderState() const { return state_; }

  void FormShow();
  void apaga();
  void calcula();
  void OpenKSSfile1Click();
  void Writehexfile1Click();
  void UpDown1Click();
  void Exit1Click();
  void helpClick();
  void About1Click();

  // Opens `path` as the open command opens a capture confirmed in its dialog,
  // once the events already waiting (the window's first showing among them)
  // have been handled. `path` should be absolute, as the dialog's are.
  void openGivenCapture(const QString& path);

  // Follows the source that `settings` name, once the window is shown, until
  // the window closes or a capture is opened: the window waits for the
  // first beacon, then shows the capture the beacons make as an open shows
  // it, at its last frame. A source that cannot be used at all is reported
  // as a failed open is; a drop and a reconnection are said in the path line.
  void followLiveSource(const LiveSourceSettings& settings);
  // The source followed, while it runs; nothing after closing.
  const LiveSource* liveSource() const { return live_.get(); }

  // Where "go to frame" asks for the number; the window's own box unless a
  // test stands in for the person.
  void setFrameNumberAsker(FrameNumberAsker& asker) { asker_ = &asker; }

  // The keys' steps, each one step of the selector when it moves: by
  // `frames` (back when negative), to the first or the last frame, or to the
  // frame whose number is asked for. Nothing while the selector is hidden.
  void stepFrames(int frames);
  void firstFrame();
  void lastFrame();
  void goToFrame();

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class Lines;
  class DropCaptureUnlessRead;
  class LiveStepReporter;

  void buildControls(QWidget* client);
  void buildMenu();
  QLabel* label(int number) const { return labels_.at(static_cast<std::size_t>(number - 1)); }
  void setLabelText(int number, const QString& text);
  void openConfirmedCapture(const QString& path);
  void showReadingDisplay();
  void showCaptureRead();
  void centreOnScreen();
  bool selectorInUse() const;

  // The source that grows (main_window_live.cpp).
  void liveEvents(std::vector<krvl2::live::SessionEvent>& events) override;
  void liveEnded(const LiveEnding& ending) override;
  void startLiveSource(const LiveSourceSettings& settings);
  void beginLiveCapture();
  void takeLiveBeacon(const krvl2::live::SessionEvent& beacon);
  void readLiveCaptureFile(const std::string& file);
  void updateLiveDisplay(bool wasAtLastFrame);
  void showLiveCapture();
  void moveOnToLastFrame();

  ErrorReporter& reporter_;
  CaptureFileChooser& chooser_;
  krvl2::DecoderState state_;
  krvl2::LocaleSettings locale_;
  std::unique_ptr<Lines> lines_;
  // What the dialog offers next time: the path confirmed last time.
  QString confirmedPath_;
  bool centred_ = false;
  // The open dialog is up: the idle display stands meanwhile.
  bool choosing_ = false;
  GoToFrameDialog goToFrameDialog_;
  FrameNumberAsker* asker_ = &goToFrameDialog_;

  std::unique_ptr<LiveSource> live_;
  // The lists are those of the source followed, which an open replaces.
  bool liveAttached_ = false;
  // The display stands for the capture of the source followed, since the
  // first beacon; apaga ends that.
  bool liveShown_ = false;
  // The capture's file was read again for beacons that the lists lacked.
  bool liveCaughtUp_ = false;
  // What the path line shows: the waiting line, a message of the session,
  // or the capture's path.
  QString liveLine_;
  // Says a failure of a step the window takes by itself in the path line.
  std::unique_ptr<ErrorReporter> liveStepReporter_;

  QLineEdit* Edit1 = nullptr;
  QLabel* Image1 = nullptr;
  std::array<QLabel*, 21> labels_{};
  UpDown* UpDown1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* OpenKSSfile1 = nullptr;
  QAction* Writehexfile1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* help = nullptr;
  QAction* About1 = nullptr;
  QWidget* aboutWindow_ = nullptr;
  QWidget* helpWindow_ = nullptr;
};
