// SPDX-License-Identifier: GPL-3.0-or-later
#include "background_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace krvl2::testing {

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& arguments, const std::string& directory,
                                     const std::string& input, const std::string& output) {
  std::vector<std::string> texts = arguments;
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeEnds[2] = {-1, -1};
  if (input == "|") {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  }
  int outputEnds[2] = {-1, -1};
  if (output == "|") {
    if (::pipe2(outputEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_adddup2(&actions, outputEnds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, dir_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // Its own process group, so that whatever it starts goes with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  const int spawned = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (pipeEnds[0] >= 0) ::close(pipeEnds[0]);
  inputFd_ = pipeEnds[1];
  if (outputEnds[1] >= 0) ::close(outputEnds[1]);
  outputFd_ = outputEnds[0];
  if (spawned != 0) {
    closeInput();
    throw std::runtime_error("cannot start " + arguments.front());
  }
}

BackgroundProcess::~BackgroundProcess() {
  closeInput();
  if (outputFd_ >= 0) ::close(outputFd_);
  if (!status_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string BackgroundProcess::out() const { return fileContent(dir_.file("out")); }
std::string BackgroundProcess::err() const { return fileContent(dir_.file("err")); }

bool BackgroundProcess::feedInput(const std::string& bytes) {
  ::signal(SIGPIPE, SIG_IGN);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto wrote = ::write(inputFd_, bytes.data() + done, bytes.size() - done);
    if (wrote <= 0) return false;
    done += static_cast<std::size_t>(wrote);
  }
  return true;
}

void BackgroundProcess::closeInput() {
  if (inputFd_ >= 0) ::close(inputFd_);
  inputFd_ = -1;
}

std::string BackgroundProcess::takeOutput() {
  std::string taken;
  char block[65536];
  for (;;) {
    const auto got = ::read(outputFd_, block, sizeof block);
    if (got <= 0) break;
    taken.append(block, static_cast<std::size_t>(got));
  }
  return taken;
}

void BackgroundProcess::signal(int number) {
  if (!status_) ::kill(pid_, number);
}

std::optional<int> BackgroundProcess::waitForExit(std::chrono::milliseconds limit) {
  if (status_) return status_;
  waitUntil(
      [&] {
        int status = 0;
        struct rusage usage {};
        if (::wait4(pid_, &status, WNOHANG, &usage) != pid_) return false;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        peakMemoryKb_ = usage.ru_maxrss;
        return true;
      },
      limit);
  return status_;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool programInstalled(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string directory = rest.substr(0, colon);
    if (::access((directory + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return false;
}

}  // namespace krvl2::testing
