// SPDX-License-Identifier: GPL-3.0-or-later
// A program run in the background for a test: its output goes to files that
// the test reads while it runs, it is sent signals, and it is killed and
// reaped when the test ends, however the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace krvl2::testing {

class BackgroundProcess {
 public:
  // Starts `arguments` (the program first, found as given) in `directory`.
  // Standard input is `input` ("/dev/null" by default), or the read end of a
  // pipe whose write end feedInput() uses, when `input` is "|". Standard
  // output is a file that out() reads, or, when `output` is "|", the write
  // end of a pipe that nobody reads until takeOutput().
  explicit BackgroundProcess(const std::vector<std::string>& arguments, const std::string& directory = ".",
                             const std::string& input = "/dev/null", const std::string& output = "");
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const;
  std::string err() const;

  // Writes to the process's standard input (started with "|"); false when
  // it no longer reads. closeInput() ends its input.
  bool feedInput(const std::string& bytes);
  void closeInput();

  // What the pipe of standard output holds (not more than it can hold
  // while nobody reads it), up to its end: to be called once the process
  // has ended.
  std::string takeOutput();

  void signal(int number);
  // Waits for the process to end: its exit status, or -1 when a signal
  // ended it, or nothing when it is still running after `limit`.
  std::optional<int> waitForExit(std::chrono::milliseconds limit);
  // The largest resident size the process reached, once it has ended.
  long peakMemoryKb() const { return peakMemoryKb_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int inputFd_ = -1;
  int outputFd_ = -1;
  std::optional<int> status_;
  long peakMemoryKb_ = 0;
};

// Polls `condition` every 20 ms until it holds or `limit` has passed.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Whether a program of that name is on the PATH.
bool programInstalled(const std::string& name);

}  // namespace krvl2::testing
