// SPDX-License-Identifier: GPL-3.0-or-later
// Stand-ins for the person at the screen: a file chooser and a "go to frame"
// box that answer from a queue, and an error reporter that keeps the messages
// instead of showing boxes.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <ostream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/capture_dialog.h"
#include "app/error_box.h"
#include "app/go_to_frame_dialog.h"

// Failed comparisons of texts print the texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace krvl2::testing {

class ScriptedChooser : public CaptureFileChooser {
 public:
  // The next dialog confirms `path`, or is cancelled when there is none.
  void willConfirm(const QString& path) { answers_.emplace_back(path); }
  void willCancel() { answers_.emplace_back(std::nullopt); }
  // What the file-name box was preset with, dialog by dialog.
  const QStringList& presets() const { return presets_; }
  // Runs each time the dialog is confirmed, just before it closes.
  std::function<void()> onConfirm;

  std::optional<QString> chooseCapture(QWidget*, const QString& preset) override {
    presets_ << preset;
    std::optional<QString> answer;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    if (answer && onConfirm) onConfirm();
    return answer;
  }

 private:
  std::deque<std::optional<QString>> answers_;
  QStringList presets_;
};

class ScriptedFrameNumbers : public FrameNumberAsker {
 public:
  // The next box is confirmed with `typed`, or cancelled when there is none.
  void willType(const QString& typed) { answers_.emplace_back(typed); }
  void willCancel() { answers_.emplace_back(std::nullopt); }
  // How often the box was asked for.
  int asked = 0;

  std::optional<QString> askFrameNumber(QWidget*, std::int32_t, std::int32_t) override {
    ++asked;
    std::optional<QString> answer;
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
    return answer;
  }

 private:
  std::deque<std::optional<QString>> answers_;
};

class RecordingReporter : public ErrorReporter {
 public:
  std::vector<std::string> messages;
  // Runs when a message arrives, while the window is as the failure left it.
  std::function<void()> onReport;

  void report(const std::string& message) override {
    messages.push_back(message);
    if (onReport) onReport();
  }
};

}  // namespace krvl2::testing
