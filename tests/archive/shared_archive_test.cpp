// SPDX-License-Identifier: GPL-3.0-or-later
// One archive, several writers: imports that make the same new archive at
// the same moment, an import that waits for another writer however long it
// works, and an archive given as a capture to be imported into itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "archive_file.h"
#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Finished {
  int status = -1;
  std::string err;
};

// Runs krvl2-dump once for each list of arguments, all of them let go at the
// same moment, and waits for them all.
std::vector<Finished> runAtOnce(const std::vector<std::vector<std::string>>& runs, const TempDir& dir) {
  int gate[2];
  if (::pipe(gate) != 0) throw std::runtime_error("pipe failed");
  const std::string directory = sourceDirectory();
  std::vector<pid_t> children;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    std::vector<std::string> texts = {KRVL2_DUMP};
    texts.insert(texts.end(), runs[i].begin(), runs[i].end());
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    const std::string err = dir.file("err" + std::to_string(i));
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(gate[1]);
      char nothing = 0;
      // Every child waits here until the gate's last writer closes it.
      while (::read(gate[0], &nothing, 1) > 0) {
      }
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int nullFd = ::open("/dev/null", O_RDWR);
      ::dup2(nullFd, STDIN_FILENO);
      ::dup2(nullFd, STDOUT_FILENO);
      ::dup2(errFd, STDERR_FILENO);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    children.push_back(child);
  }
  ::close(gate[0]);
  // Give each child the moment to reach the gate.
  std::this_thread::sleep_for(100ms);
  ::close(gate[1]);
  std::vector<Finished> finished;
  for (std::size_t i = 0; i < children.size(); ++i) {
    int status = 0;
    ::waitpid(children[i], &status, 0);
    finished.push_back({WIFEXITED(status) ? WEXITSTATUS(status) : -1, fileContent(dir.file("err" + std::to_string(i)))});
  }
  return finished;
}

// Twelve imports of twelve captures into one archive that none of them
// finds: one makes it, the others wait for it and use it, every capture
// goes in. Several rounds, since who comes first is up to the system.
TEST(SharedArchive, MadeByManyImportsAtOnceTakesEveryCapture) {
  constexpr int kImports = 12;
  constexpr int kRounds = 5;
  TempDir dir;
  std::vector<std::string> captures;
  for (int i = 0; i < kImports; ++i) {
    captures.push_back(dir.file("station" + std::to_string(i) + ".kss"));
    CaptureBuilder()
        .timestamp(unixMillis(2019, 1, 1, 10, 0, i))
        .frame(satelliteFrame().withSequence(static_cast<std::uint16_t>(i)).bytes())
        .writeTo(captures.back());
  }
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string db = dir.file("archive" + std::to_string(round) + ".db");
    // An empty file is made into an archive the same way as a missing one.
    if (round % 2 == 1) CaptureBuilder().writeTo(db);
    std::vector<std::vector<std::string>> runs;
    for (const std::string& capture : captures) runs.push_back({"--db", db, "--quiet", capture});
    const auto finished = runAtOnce(runs, dir);
    for (const Finished& run : finished) {
      EXPECT_EQ(run.status, 0) << run.err;
      // A wait may be said, and nothing else.
      EXPECT_TRUE(run.err.empty() || run.err == "krvl2-dump: " + db +
                                                    ": another program is writing into the archive; waiting until it is done\n")
          << run.err;
    }
    ArchiveFile archive(db);
    EXPECT_EQ(archive.value("SELECT count(*) || ' ' || count(DISTINCT path) FROM captures"),
              std::to_string(kImports) + " " + std::to_string(kImports));
    EXPECT_EQ(archive.value("SELECT count(*) FROM beacons"), std::to_string(kImports));
    EXPECT_EQ(archive.value("PRAGMA integrity_check"), "ok");
  }
}

// Another program holds the archive's write lock for 32 s, longer than an
// import used to wait: the import says once that it waits, goes in once the
// lock is let go, and has lost nothing.
TEST(SharedArchive, AnImportWaitsForAnotherWriterAsLongAsItWorks) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  ASSERT_EQ(runDump({"--db", db, "--quiet", "samples/pass.kss"}).status, 0);
  auto holder = std::make_unique<ArchiveFile>(db);
  ASSERT_EQ(holder->errorOf("BEGIN IMMEDIATE"), "");

  std::vector<Finished> finished;
  std::thread import([&] { finished = runAtOnce({{"--db", db, "--quiet", "samples/second-station.kss"}}, dir); });
  std::this_thread::sleep_for(32s);
  EXPECT_EQ(fileContent(dir.file("err0")),
            "krvl2-dump: " + db + ": another program is writing into the archive; waiting until it is done\n");
  ASSERT_EQ(holder->errorOf("COMMIT"), "");
  holder.reset();
  import.join();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].status, 0);
  EXPECT_EQ(finished[0].err,
            "krvl2-dump: " + db + ": another program is writing into the archive; waiting until it is done\n");
  EXPECT_EQ(ArchiveFile(db).value("SELECT count(*) FROM captures"), "2");
}

// The archive named as a capture too, by its own name or any other: it is not
// imported into itself, and nothing is opened.
TEST(SharedArchive, IsNotImportedIntoItself) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  ASSERT_EQ(runDump({"--db", db, "--quiet", "samples/pass.kss"}).status, 0);
  fs::create_symlink(db, dir.file("link.db"));
  fs::create_hard_link(db, dir.file("hard.db"));
  const auto contentOf = [&] { return std::hash<std::string>{}(fileContent(db)); };
  const std::size_t before = contentOf();

  DumpEnvironment standardInput;
  standardInput.inputFile = db;
  const struct {
    std::string capture;
    DumpEnvironment environment;
  } cases[] = {{db, {}}, {dir.file("link.db"), {}}, {dir.file("hard.db"), {}}, {"-", standardInput}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capture);
    const DumpRun run = runDump({"--db", db, "samples/second-station.kss", c.capture}, c.environment);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "krvl2-dump: the capture " + c.capture + " is the archive " + db + "; it is not imported into itself\n");
    EXPECT_EQ(contentOf(), before);
  }
  EXPECT_EQ(ArchiveFile(db).value("SELECT count(*) FROM captures"), "1");
}

}  // namespace
}  // namespace krvl2::testing
