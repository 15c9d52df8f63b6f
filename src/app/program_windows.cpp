// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program_windows.h"

#include <QCoreApplication>

#include "beacon/system_locale.h"

// Members are built in their declared order, so reporter_ and openDialog_ already exist when
// form1_ takes references to them.
ProgramWindows::ProgramWindows()
    : reporter_(programTitle(QCoreApplication::applicationFilePath())),
      form1_(reporter_, openDialog_),
      form2_(&form1_),
      form3_(&form1_) {
  form1_.setLocaleSettings(krvl2::systemLocaleSettings());
  form1_.setSecondaryWindows(&form2_, &form3_);
}
