// SPDX-License-Identifier: GPL-3.0-or-later
// A window of the tests' own with its stand-ins for the person, and what a
// person sees of it: each line's text and whether it is shown, the picture,
// the selector, the path line and the export command; with the counts that
// an export and the next step would use.
#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QStringList>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <ostream>
#include <string>

#include "app/main_window.h"
#include "app/up_down.h"
#include "window_harness.h"

namespace krvl2::testing {

struct WindowView {
  QStringList lines;  // "Label5 shown: text", one a line
  bool pictureShown = false;
  bool selectorShown = false;
  std::int32_t selectorPosition = 0;
  std::int32_t selectorMaximum = 0;
  QString pathLine;
  bool exportEnabled = false;
  std::string exportPath;
  std::int32_t frameCount = 0;
  std::int32_t selectedFrame = 0;

  bool operator==(const WindowView&) const = default;
};

inline void PrintTo(const WindowView& v, std::ostream* out) {
  *out << "\n  " << v.lines.join("\n  ").toStdString() << "\n  picture " << v.pictureShown << ", selector "
       << v.selectorShown << " at " << v.selectorPosition << " of " << v.selectorMaximum << ", path line \""
       << v.pathLine.toStdString() << "\", export " << v.exportEnabled << " to " << v.exportPath << ", frame "
       << v.selectedFrame << " of " << v.frameCount;
}

class TestWindow {
 public:
  TestWindow() : form(std::make_unique<TForm1>(reporter, chooser)) {
    form->setFrameNumberAsker(numbers);
    form->show();
  }

  QAction* action(const char* name) const { return form->findChild<QAction*>(QString::fromLatin1(name)); }
  QLabel* line(int number) const { return form->findChild<QLabel*>(QStringLiteral("Label%1").arg(number)); }
  QLineEdit* pathLine() const { return form->findChild<QLineEdit*>(QStringLiteral("Edit1")); }
  UpDown* selector() const { return form->findChild<UpDown*>(QStringLiteral("UpDown1")); }
  const DecoderState& state() const { return form->decoderState(); }

  void open(const std::string& path) {
    chooser.willConfirm(QString::fromStdString(path));
    action("OpenKSSfile1")->trigger();
  }
  void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(form.get(), key, modifiers); }
  void goTo(std::int32_t frame) {
    numbers.willType(QString::number(frame));
    key(Qt::Key_G, Qt::ControlModifier);
  }
  void pressUp(int times = 1) {
    for (int i = 0; i < times; ++i) QTest::mouseClick(selector()->upButton(), Qt::LeftButton);
  }
  void pressDown(int times = 1) {
    for (int i = 0; i < times; ++i) QTest::mouseClick(selector()->downButton(), Qt::LeftButton);
  }

  WindowView view() const {
    WindowView v;
    for (int number = 1; number <= 21; ++number) {
      QLabel* const label = line(number);
      v.lines << QStringLiteral("Label%1 %2: %3")
                     .arg(number)
                     .arg(label->isVisibleTo(form.get()) ? "shown" : "hidden")
                     .arg(label->text());
    }
    v.pictureShown = form->findChild<QLabel*>(QStringLiteral("Image1"))->isVisibleTo(form.get());
    v.selectorShown = selector()->isVisibleTo(form.get());
    v.selectorPosition = selector()->position();
    v.selectorMaximum = selector()->maximum();
    v.pathLine = pathLine()->text();
    v.exportEnabled = action("Writehexfile1")->isEnabled();
    v.exportPath = state().HexExportPath;
    v.frameCount = state().SatelliteFrameCount;
    v.selectedFrame = state().SelectedFrame;
    return v;
  }

  RecordingReporter reporter;
  ScriptedChooser chooser;
  ScriptedFrameNumbers numbers;
  std::unique_ptr<TForm1> form;
};

}  // namespace krvl2::testing
