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
// StepDuringBurst: the window follows a modem (a KISS server of the
// benchmark's own on 127.0.0.1) that sends a burst of --burst=N beacons in
// one go, recording them, while a person steps back and forth with Down and
// Up: each step is a key press handed to the window's event queue behind
// whatever is waiting there, and its answer time runs until the step's
// frame number stands in the window and the window has painted. The
// iteration's time is the burst's, from its first byte sent to its last
// beacon shown; `step_max_ms` and `step_median_ms` are the answer times,
// `steps` how many were answered meanwhile, and `count_repaints` how often
// the frame count line was painted anew during the burst.
//
//   build/bench/window_bench [--beacons=N] [--burst=N]
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/capture_dialog.h"
#include "app/error_box.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/program_windows.h"
#include "bench_support.h"
#include "live/kiss_server.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace krvl2::bench;

std::size_t beaconCount = 1000000;
std::size_t burstBeacons = 10000;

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

// ---- a step during a burst -------------------------------------------------

// Counts the paint events of one widget.
class RepaintCount : public QObject {
 public:
  explicit RepaintCount(QWidget* widget) { widget->installEventFilter(this); }
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

void StepDuringBurst(benchmark::State& state) {
  using krvl2::testing::CaptureBuilder;
  CaptureBuilder burst;
  for (std::size_t i = 0; i < burstBeacons; ++i) {
    burst.frame(krvl2::testing::satelliteFrame().withSequence(static_cast<std::uint16_t>(i)).bytes());
  }
  std::vector<double> answers;
  int repaints = 0;
  for (auto _ : state) {
    krvl2::testing::TempDir dir;
    krvl2::testing::KissServer server;
    Reporter reporter;
    Chooser chooser{QString()};
    TForm1 form(reporter, chooser);
    form.show();
    LiveSourceSettings settings;
    settings.reception.kissTcp = server.address();
    settings.reception.record = dir.file("burst.kss");
    form.followLiveSource(settings);
    if (!server.accept(std::chrono::seconds(10))) {
      state.SkipWithError("the window did not connect");
      break;
    }
    const QLabel* frameNumber = form.findChild<QLabel*>(QStringLiteral("Label1"));
    RepaintCount countRepaints(form.findChild<QLabel*>(QStringLiteral("Label4")));
    PaintWatch watch(&form);

    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      server.send(burst.bytes());
      sent = true;
    });
    const auto count = [&] { return static_cast<std::size_t>(form.decoderState().SatelliteFrameCount); };
    bool down = true;
    bool failed = false;
    while (count() < burstBeacons && secondsSince(start) < 60) {
      if (count() < 3) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        continue;
      }
      // A step that moves: back from wherever the window stands, then on.
      const QString before = frameNumber->text();
      watch.painted = false;
      const auto pressed = std::chrono::steady_clock::now();
      QCoreApplication::postEvent(&form, new QKeyEvent(QEvent::KeyPress, down ? Qt::Key_Down : Qt::Key_Up,
                                                       Qt::NoModifier));
      down = !down;
      while (frameNumber->text() == before || !watch.painted) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (secondsSince(pressed) > 5) {
          failed = true;
          break;
        }
      }
      if (failed) break;
      answers.push_back(secondsSince(pressed) * 1000);
    }
    state.SetIterationTime(secondsSince(start));
    sender.join();
    repaints += countRepaints.count;
    if (failed || count() != burstBeacons || !reporter.messages.empty()) {
      state.SkipWithError(("the burst was not shown whole, or a step was not answered: " + reporter.messages).c_str());
      break;
    }
  }
  if (answers.empty()) return;
  std::sort(answers.begin(), answers.end());
  state.counters["step_max_ms"] = answers.back();
  state.counters["step_median_ms"] = answers[answers.size() / 2];
  state.counters["steps"] = static_cast<double>(answers.size()) / static_cast<double>(state.iterations());
  state.counters["count_repaints"] = static_cast<double>(repaints) / static_cast<double>(state.iterations());
  state.counters["beacons"] = static_cast<double>(burstBeacons);
}

}  // namespace

BENCHMARK(OpenMillionBeacons)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(StartUp)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();
BENCHMARK(StepDuringBurst)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);  // unless another is asked for
  if (argc == 3 && std::strncmp(argv[1], "--start-up-child=", 17) == 0) {
    const int fd = std::atoi(argv[2]);
    int childArgc = 1;
    return std::strcmp(argv[1] + 17, "program") == 0 ? startProgram(childArgc, argv, fd)
                                                      : startBare(childArgc, argv, fd);
  }
  beaconCount = sizeOption(argc, argv, "beacons", beaconCount);
  burstBeacons = sizeOption(argc, argv, "burst", burstBeacons);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  beaconCapture(beaconCount);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
