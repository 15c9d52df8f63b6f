// SPDX-License-Identifier: GPL-3.0-or-later
// A signal that ends the program removes the new files still being written,
// and only those; a signal that was ignored stays ignored.
#include "export/unfinished_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace krvl2 {
namespace {

using testing::TempDir;

TEST(UnfinishedFiles, ASignalRemovesThoseStillBeingWritten) {
  struct Case {
    int signal;
    bool ignoredBefore;
  };
  // Four cases: three signals whose default action ends the process, and SIGINT set to be ignored
  // before the handlers are installed, which must stay ignored so that the child reaches _exit(0).
  for (const Case c : {Case{SIGINT, false}, Case{SIGTERM, false}, Case{SIGHUP, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << (c.ignoredBefore ? ", ignored" : ""));
    TempDir dir;
    // All three files exist before the fork, so the parent can tell which ones the child's handler
    // removed; "finished" is the control that must survive every case.
    for (const char* name : {"unfinished", "finished", "also unfinished"}) std::ofstream(dir.file(name)) << "x";
    // The signal is raised in a forked child, so it ends only the child and the parent is left to
    // inspect status and files.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.ignoredBefore) std::signal(c.signal, SIG_IGN);
      removeUnfinishedFilesOnSignals();
      const UnfinishedFile unfinished(dir.file("unfinished"));
      { const UnfinishedFile finished(dir.file("finished")); }
      const UnfinishedFile alsoUnfinished(dir.file("also unfinished"));
      std::raise(c.signal);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto exists = [&](const char* name) { return std::filesystem::exists(dir.file(name)); };
    if (c.ignoredBefore) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_TRUE(exists("unfinished") && exists("also unfinished"));
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
      EXPECT_FALSE(exists("unfinished"));
      EXPECT_FALSE(exists("also unfinished"));
    }
    EXPECT_TRUE(exists("finished"));
  }
}

}  // namespace
}  // namespace krvl2
