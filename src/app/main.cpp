// SPDX-License-Identifier: GPL-3.0-or-later
// The program: the application object, then the main window, the about
// window and the help window, all hidden, in that order; the main window is
// then shown, and closing it ends the program. A capture named on the command
// line is opened once the window is up; a source that grows named there is
// followed from then on, until the window closes.
#include <csignal>
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QStringList>

#include "app/pictures.h"
#include "app/program_windows.h"
#include "app/start_arguments.h"
#include "export/unfinished_files.h"

namespace {

QStringList argumentsOf(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return arguments;
}

// Answers --help and --version, and refuses a wrong command line; true when
// the program is to go no further, with `status` its exit status.
bool answerCommandLine(const StartArguments& start, int& status) {
  if (start.help || start.version) {
    std::fputs((start.help ? decoderHelpText() : decoderVersionText()).toLocal8Bit().constData(), stdout);
    status = 0;
    return true;
  }
  if (!start.error.isEmpty()) {
    std::fprintf(stderr, "krvl2-decoder: %s\n", start.error.toLocal8Bit().constData());
    status = 2;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int status = 0;
  // Help and the version need no display: they are answered before the
  // application object, which would want one.
  StartArguments start = parseStartArguments(argumentsOf(argc, argv), QDir::currentPath());
  if ((start.help || start.version) && answerCommandLine(start, status)) return status;

  // An export past a file-size limit then fails with its message instead of
  // ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // Ended by a signal in the middle of an export, the program leaves no
  // half-written file beside the .HEX file.
  krvl2::removeUnfinishedFilesOnSignals();
  QApplication application(argc, argv);
  // Read again without the options that the application object took.
  start = parseStartArguments(argumentsOf(argc, argv), QDir::currentPath());
  if (answerCommandLine(start, status)) return status;
  application.setWindowIcon(programIcon());

  ProgramWindows windows;
  windows.main().show();
  if (start.capture) windows.main().openGivenCapture(*start.capture);
  if (start.live) windows.main().followLiveSource(*start.live);
  return application.exec();
}
