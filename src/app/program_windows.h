// SPDX-License-Identifier: GPL-3.0-or-later
// The program's windows as it makes them: the main window with the system's
// error box and file dialog, then the about and help windows, all hidden.
#pragma once

#include "app/about_window.h"
#include "app/capture_dialog.h"
#include "app/error_box.h"
#include "app/help_window.h"
#include "app/main_window.h"

class ProgramWindows {
 public:
  ProgramWindows();
  ProgramWindows(const ProgramWindows&) = delete;
  ProgramWindows& operator=(const ProgramWindows&) = delete;

  TForm1& main() { return form1_; }

 private:
  MessageBoxReporter reporter_;
  CaptureOpenDialog openDialog_;
  TForm1 form1_;
  TForm2 form2_;
  TForm3 form3_;
};
