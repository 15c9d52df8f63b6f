// SPDX-License-Identifier: GPL-3.0-or-later
// The main window offscreen, as a person meets it.
//
// OpenMillionBeacons: File > Open .KSS file on a capture of a million beacons,
// through the menu's own handler with the file dialog answered at once, until
// frame 1's lines are set and the window has painted them. Each open is made
// in a new window, as the first open after start-up, and timed in turn with a
// plain read of the same file into memory. `rss_per_capture_byte` is how much
// more memory the process holds after the open, as a multiple of the capture.
//
// StartUp: the program's start-up in a new process, from its start to the
// first painted idle display, timed in turn with the start-up of a bare Qt
// window in the same way; the window is built exactly as the program builds
// it (src/app/main.cpp).
//
//   build/bench/window_bench [--beacons=N]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/capture_dialog.h"
#include "app/error_box.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/program_windows.h"
#include "bench_support.h"

extern char** environ;

namespace {

using namespace krvl2::bench;

std::size_t beaconCount = 1000000;

// The dialog, confirming the capture at once.
class Chooser : public CaptureFileChooser {
 public:
  explicit Chooser(QString path) : path_(std::move(path)) {}
  std::optional<QString> chooseCapture(QWidget*, const QString&) override { return path_; }

 private:
  QString path_;
};

class Reporter : public ErrorReporter {
 public:
  void report(const std::string& message) override { messages += message + "\n"; }
  std::string messages;
};

// Counts the paint events of a window and everything in it.
class PaintWatch : public QObject {
 public:
  explicit PaintWatch(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintWatch() override { qApp->removeEventFilter(this); }
  bool painted = false;

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Paint && object->isWidgetType() &&
        (object == window_ || window_->isAncestorOf(static_cast<QWidget*>(object)))) {
      painted = true;
    }
    return false;
  }

  // Handles events until the window has painted; false when it does not
  // within a few seconds.
  bool waitForPaint() {
    const auto start = std::chrono::steady_clock::now();
    while (!painted) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      if (secondsSince(start) > 5) return false;
    }
    // Whatever the same pass painted after the first widget.
    QCoreApplication::processEvents();
    return true;
  }

 private:
  QWidget* window_;
};

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void OpenMillionBeacons(benchmark::State& state) {
  const std::string& path = beaconCapture(beaconCount);
  PairedTiming timing;
  double growth = 0;
  for (auto _ : state) {
    Reporter reporter;
    Chooser chooser(QString::fromStdString(path));
    TForm1 form(reporter, chooser);
    form.show();
    PaintWatch watch(&form);
    if (!watch.waitForPaint()) {
      state.SkipWithError("the window was never painted");
      break;
    }
    QAction* open = form.findChild<QAction*>(QStringLiteral("OpenKSSfile1"));
    const std::size_t before = residentBytes();
    timing.run(state, [&] { plainRead(path); }, [&] {
      open->trigger();
      watch.painted = false;
      watch.waitForPaint();
    });
    growth = static_cast<double>(residentBytes() - before) / static_cast<double>(fileSize(path));
    const QLabel* sequence = form.findChild<QLabel*>(QStringLiteral("Label7"));
    if (!reporter.messages.empty() || sequence == nullptr || sequence->text() != " Sequence number: 0") {
      state.SkipWithError(("frame 1 not shown: " + reporter.messages).c_str());
      break;
    }
  }
  timing.report(state);
  state.counters["rss_per_capture_byte"] = growth;
  state.counters["beacons"] = static_cast<double>(beaconCount);
}

// ---- start-up -------------------------------------------------------------

// In the child: tells the parent on `fd` once `window` has painted, and ends.
void reportFirstPaint(QWidget* window, int fd) {
  auto* watch = new PaintWatch(window);
  auto* timer = new QTimer(window);
  QObject::connect(timer, &QTimer::timeout, [watch, fd] {
    if (!watch->painted) return;
    [[maybe_unused]] const auto written = ::write(fd, "p", 1);
    ::_exit(0);
  });
  timer->start(0);
}

// The program as src/app/main.cpp starts it, up to its first paint.
int startProgram(int argc, char** argv, int fd) {
  QApplication application(argc, argv);
  application.setWindowIcon(programIcon());
  ProgramWindows windows;
  reportFirstPaint(&windows.main(), fd);
  windows.main().show();
  return application.exec();
}

// A bare Qt window: what any program of this toolkit pays to show itself.
int startBare(int argc, char** argv, int fd) {
  QApplication application(argc, argv);
  QWidget window;
  window.resize(557, 496);
  reportFirstPaint(&window, fd);
  window.show();
  return application.exec();
}

// Seconds from starting a child in `mode` to its first paint; -1 on failure.
double startUpSeconds(const char* mode) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const std::string modeArgument = std::string("--start-up-child=") + mode;
  const std::string fdArgument = std::to_string(fds[1]);
  char* const arguments[] = {const_cast<char*>("window_bench"), const_cast<char*>(modeArgument.c_str()),
                             const_cast<char*>(fdArgument.c_str()), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, arguments, environ) != 0) return -1;
  ::close(fds[1]);
  char byte = 0;
  const bool painted = ::read(fds[0], &byte, 1) == 1;
  const double seconds = secondsSince(start);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return painted ? seconds : -1;
}

void StartUp(benchmark::State& state) {
  PairedTiming timing;
  bool failed = false;
  for (auto _ : state) {
    timing.run(state, [&] { failed |= startUpSeconds("bare") < 0; }, [&] { failed |= startUpSeconds("program") < 0; });
  }
  if (failed) state.SkipWithError("a child did not paint");
  timing.report(state);
}

}  // namespace

BENCHMARK(OpenMillionBeacons)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(StartUp)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // unless another is asked for
  if (argc == 3 && std::strncmp(argv[1], "--start-up-child=", 17) == 0) {
    const int fd = std::atoi(argv[2]);
    int childArgc = 1;
    return std::strcmp(argv[1] + 17, "program") == 0 ? startProgram(childArgc, argv, fd)
                                                      : startBare(childArgc, argv, fd);
  }
  beaconCount = sizeOption(argc, argv, "beacons", beaconCount);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  beaconCapture(beaconCount);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
