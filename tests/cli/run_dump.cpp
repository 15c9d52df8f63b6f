// SPDX-License-Identifier: GPL-3.0-or-later
#include "run_dump.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.h"

namespace krvl2::testing {

// KRVL2_SOURCE_DIR is a macro set outside this code, so the result is the same for every call
// within one build of the tests.
std::string sourceDirectory() { return KRVL2_SOURCE_DIR; }

std::string expectedOutput(const std::string& name) {
  const std::string path = sourceDirectory() + "/tests/cli/expected/" + name;
  std::ifstream file(path, std::ios::binary);
  // The stream is opened only to check that the file can be read, so that a missing expected
  // output throws with its path instead of handing fileContent a file that is not there.
  if (!file) throw std::runtime_error("missing expected output " + path);
  return fileContent(path);
}

// Each of these builders sets one field and leaves every other at the default declared in
// DumpEnvironment; to combine settings, set the fields of one DumpEnvironment directly.
DumpEnvironment inLocale(const std::string& locale) {
  DumpEnvironment environment;
  environment.locale = locale;
  return environment;
}

DumpEnvironment inDirectory(const std::string& directory) {
  DumpEnvironment environment;
  environment.directory = directory;
  return environment;
}

DumpEnvironment withOutputTo(const std::string& file) {
  DumpEnvironment environment;
  environment.outputFile = file;
  return environment;
}

DumpEnvironment withLimits(const std::string& limits) {
  DumpEnvironment environment;
  environment.limits = limits;
  return environment;
}

namespace {

// Everything a terminal's other end has received so far.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  // Each read blocks until the tool writes. Once every copy of the terminal's other side is
  // closed, read returns -1 (EIO) or 0, and the loop ends with everything received.
  for (;;) {
    const auto got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace

DumpRun runDump(const std::vector<std::string>& arguments, const DumpEnvironment& environment) {
  TempDir dir;
  // With an outputFile the tool writes there, and run.out stays empty.
  const std::string outPath = environment.outputFile.empty() ? dir.file("out") : environment.outputFile;
  const std::string errPath = dir.file("err");

  std::vector<std::string> argumentTexts = {KRVL2_DUMP};
  if (!environment.limits.empty()) {
    // The shell runs the limits and then execs the tool, with KRVL2_DUMP as $0 and the arguments
    // as $@. For "ulimit -f 2" the tool starts with that limit in effect, and a failing limit
    // command keeps the tool from starting at all.
    argumentTexts = {"/bin/sh", "-c", environment.limits + " && exec \"$0\" \"$@\"", KRVL2_DUMP};
  }
  argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
  // The wrapper goes in front after the arguments are appended, so argv[0], the path posix_spawn
  // starts, becomes the wrapper's first element.
  argumentTexts.insert(argumentTexts.begin(), environment.wrapper.begin(), environment.wrapper.end());
  std::vector<char*> argv;
  // argv points into argumentTexts' own buffers, so argumentTexts must stay unchanged until
  // posix_spawn has returned.
  for (auto& text : argumentTexts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // The tool gets only these variables, the caller's extra ones and the sanitizer settings below;
  // nothing else of the tests' environment reaches it.
  std::vector<std::string> environmentTexts = {"LC_ALL=" + environment.locale, "PATH=/usr/bin:/bin"};
  environmentTexts.insert(environmentTexts.end(), environment.variables.begin(), environment.variables.end());
  // The sanitizers' settings go through to the tool.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) environmentTexts.push_back(std::string(name) + "=" + value);
  }
  std::vector<char*> envp;
  for (auto& text : environmentTexts) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int inputPipe[2] = {-1, -1};
  if (environment.inputThroughPipe) {
    // O_CLOEXEC keeps the write end out of the tool, so it sees end of input once the tests close
    // it. The copy made onto standard input does not carry the flag and survives exec.
    if (::pipe2(inputPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, inputPipe[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, environment.inputFile.c_str(), O_RDONLY, 0);
  }
  int closedPipe[2] = {-1, -1};
  if (environment.outputToClosedPipe) {
    // Closing the read end before spawning leaves the pipe with no reader, so the tool's writes to
    // standard output fail with EPIPE or raise SIGPIPE.
    if (::pipe(closedPipe) != 0) throw std::runtime_error("no pipe");
    ::close(closedPipe[0]);
    posix_spawn_file_actions_adddup2(&actions, closedPipe[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  int terminal = -1;
  if (environment.errorOnTerminal) {
    // O_NOCTTY keeps the terminal from becoming the tests' controlling terminal. grantpt and
    // unlockpt must succeed before its other side can be opened by name.
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) throw std::runtime_error("no terminal");
    // Bytes as the tool wrote them, without a terminal's line-end handling.
    termios settings{};
    ::tcgetattr(terminal, &settings);
    ::cfmakeraw(&settings);
    ::tcsetattr(terminal, TCSANOW, &settings);
    // The child opens the terminal's other side by name, also without making it a controlling
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ::ptsname(terminal), O_RDWR | O_NOCTTY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  const std::string directory = environment.directory.empty() ? sourceDirectory() : environment.directory;
  // The directory change happens in the child before exec, so relative paths among the arguments
  // resolve from this directory.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  pid_t child = 0;
  // posix_spawn does not search PATH, so argv[0] is used as a path as it stands; a return other
  // than 0 is an error number.
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The tool holds its own copy of the pipe's write end; the tests' copy is closed so that only
  // the tool holds one.
  if (closedPipe[1] >= 0) ::close(closedPipe[1]);
  if (spawned != 0) throw std::runtime_error("cannot start " KRVL2_DUMP);
  if (environment.inputThroughPipe) {
    ::close(inputPipe[0]);
    // The tool may stop reading early; that ends the writing, not the tests.
    ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE stays ignored in the test process after this returns. A write to a pipe whose reader
    // is gone then returns -1 instead of ending the tests.
    const auto& bytes = *environment.inputThroughPipe;
    bool open = true;
    // Partial writes are resumed at `done`. With 3 bytes and inputRepeats 2, six bytes are sent
    // unless a write fails, which stops all further writing.
    for (int i = 0; i < environment.inputRepeats && open; ++i) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const auto wrote = ::write(inputPipe[1], bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) {
          open = false;
          break;
        }
        done += static_cast<std::size_t>(wrote);
      }
    }
    ::close(inputPipe[1]);
  }

  DumpRun run;
  // The terminal is read before wait4 and read until it closes; a tool blocked on a full terminal
  // would otherwise never exit.
  if (terminal >= 0) {
    // Read while the tool runs, so that a full terminal never holds it up;
    // the terminal ends (EIO) once the tool has closed it.
    run.err = drain(terminal);
    ::close(terminal);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  // wait4 both reaps the tool and fills usage; on Linux ru_maxrss is in kilobytes.
  run.peakMemoryKb = usage.ru_maxrss;
  // A tool ended by a signal reports -1, so no signal death can look like an exit status.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (environment.outputFile.empty() && !environment.outputToClosedPipe) run.out = fileContent(outPath);
  if (terminal < 0) run.err = fileContent(errPath);
  return run;
}

// Splits on every occurrence of lineEnd. A final piece without an ending is kept, a trailing
// lineEnd adds no empty line, and empty text gives no lines: "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> linesOf(const std::string& text, const std::string& lineEnd) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find(lineEnd, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + lineEnd.size();
  }
  return lines;
}

}  // namespace krvl2::testing
