// SPDX-License-Identifier: GPL-3.0-or-later
// The import of a large capture stopped halfway, killed as a power-off or an
// impatient user would kill it, or failing on a full disk: the archive stays
// sound and holds that capture whole or not at all, and it could be read
// while the import ran.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive_file.h"
#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

extern char** environ;

namespace krvl2::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kBeacons = 150000;

// Beacons that all differ, each with its time stamp.
void writeLargeCapture(const std::string& path) {
  CaptureBuilder capture;
  std::uint64_t millis = unixMillis(2019, 3, 1, 0, 0, 0);
  for (int i = 0; i < kBeacons; ++i) {
    millis += 10000;
    capture.timestamp(millis).frame(satelliteFrame()
                                        .withSequence(static_cast<std::uint16_t>(i))
                                        .withObcTime(static_cast<std::uint32_t>(millis / 1000))
                                        .withBatteryMv(static_cast<std::uint16_t>(7000 + i % 1500))
                                        .bytes());
  }
  capture.writeTo(path);
}

pid_t startDump(const std::vector<std::string>& arguments) {
  std::vector<std::string> texts = {KRVL2_DUMP};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawn(&child, KRVL2_DUMP, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return child;
}

std::uintmax_t sizeOf(const std::string& path) {
  std::error_code missing;
  const auto size = fs::file_size(path, missing);
  return missing ? 0 : size;
}

// Both tests import a capture far larger than the archive's page cache, which
// takes long under the sanitizers; they run in the build without them.
#if defined(__SANITIZE_ADDRESS__)
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "run in the build without sanitizers"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

TEST(InterruptedImport, LeavesTheCaptureWholeOrNotAtAll) {
  SKIP_UNDER_SANITIZERS();
  TempDir dir;
  const std::string db = dir.file("archive.db");
  const std::string large = dir.file("large.kss");
  writeLargeCapture(large);
  ASSERT_EQ(runDump({"--db", db, "--quiet", "samples/pass.kss"}).status, 0);

  const pid_t child = startDump({"--db", db, "--quiet", large});
  ASSERT_GT(child, 0);
  // Halfway: once the import's uncommitted pages are going to the WAL file.
  int status = 0;
  bool killed = false;
  std::string readMeanwhile;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (sizeOf(db + "-wal") > (std::uintmax_t{2} << 20)) {
      readMeanwhile = ArchiveFile(db).value("SELECT count(*) FROM beacons");
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      killed = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(killed) << "the import ended (status " << status << ") before it could be killed";
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // A reader saw what was committed, without waiting for the import.
  EXPECT_EQ(readMeanwhile, "13");

  {
    ArchiveFile archive(db);
    EXPECT_EQ(archive.value("PRAGMA integrity_check"), "ok");
    const std::string captures = archive.value("SELECT count(*) FROM captures");
    const std::string beacons = archive.value("SELECT count(*) FROM beacons");
    const std::string receptions = archive.value("SELECT count(*) FROM receptions");
    if (captures == "1") {
      EXPECT_EQ(beacons, "13");
      EXPECT_EQ(receptions, "13");
    } else {
      EXPECT_EQ(captures, "2");
      EXPECT_EQ(beacons, std::to_string(13 + kBeacons));
      EXPECT_EQ(receptions, std::to_string(13 + kBeacons));
    }
  }

  // The capture goes in whole when imported again.
  const DumpRun again = runDump({"--db", db, "--quiet", large});
  EXPECT_EQ(again.status, 0) << again.err;
  ArchiveFile archive(db);
  EXPECT_EQ(archive.value("SELECT count(*) || ' ' || sum(frames_kept) FROM captures"),
            "2 " + std::to_string(13 + kBeacons));
  EXPECT_EQ(archive.value("SELECT count(*) FROM beacons"), std::to_string(13 + kBeacons));
}

// krvl2-dump with its files held to `bytes` each, as on a full disk; what it
// says on standard error, and its exit status.
std::pair<int, std::string> runWithFilesOfAtMost(const std::vector<std::string>& arguments, rlim_t bytes,
                                                 const std::string& errors) {
  const pid_t child = ::fork();
  if (child == 0) {
    const rlimit limit{bytes, bytes};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // A write past the limit then fails instead of ending the process.
    ::signal(SIGXFSZ, SIG_IGN);
    const int null = ::open("/dev/null", O_WRONLY);
    const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    std::vector<std::string> texts = {KRVL2_DUMP};
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    ::execve(KRVL2_DUMP, argv.data(), environ);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileContent(errors)};
}

TEST(FailedImport, OfAnArchiveThatCannotGrowLeavesTheCaptureOut) {
  SKIP_UNDER_SANITIZERS();
  TempDir dir;
  const std::string db = dir.file("archive.db");
  const std::string large = dir.file("large.kss");
  writeLargeCapture(large);
  ASSERT_EQ(runDump({"--db", db, "--quiet", "samples/pass.kss"}).status, 0);
  const std::string before = fileContent(db);

  const auto [status, errors] =
      runWithFilesOfAtMost({"--db", db, "--format", "csv", large, "samples/pass.kss"}, 1 << 20, dir.file("err"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(errors, "krvl2-dump: " + db + ": disk I/O error; " + large + " was not imported\n");
  EXPECT_EQ(fileContent(db), before);
  ArchiveFile archive(db);
  EXPECT_EQ(archive.value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(archive.value("SELECT count(*) || ' ' || (SELECT count(*) FROM beacons) FROM captures"), "1 13");
}

}  // namespace
}  // namespace krvl2::testing
