// SPDX-License-Identifier: GPL-3.0-or-later
// An archive that cannot be written can still be read: another user's, in a
// folder this user may not write to, and one on a read-only medium; also
// when changes of a writer still wait in its WAL file beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "archive_file.h"
#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

namespace fs = std::filesystem;

enum class ReadOnly { FolderOfAnotherUser, Medium };

struct ReadOnlyCase {
  std::string name;
  ReadOnly how;
  bool changesInTheWal;
  friend void PrintTo(const ReadOnlyCase& c, std::ostream* out) { *out << c.name; }
};

// What starts krvl2-dump so that the folder `directory` cannot be written:
// as nobody in a folder of mode 555 when the tests run as root (root writes
// anywhere), as the user itself otherwise; or in a mount namespace of its
// own where the folder is mounted read-only. Nothing when this system
// cannot do it, with the reason in `why`.
std::optional<std::vector<std::string>> readOnlyWrapper(ReadOnly how, const std::string& directory, std::string& why) {
  if (how == ReadOnly::FolderOfAnotherUser) {
    fs::permissions(directory, fs::perms(0555));
    if (::geteuid() != 0) return std::vector<std::string>{};
    if (::access("/usr/bin/setpriv", X_OK) != 0) {
      why = "setpriv (util-linux) is missing";
      return std::nullopt;
    }
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  const std::string remount = "mount --bind '" + directory + "' '" + directory + "' && mount -o remount,bind,ro '" +
                              directory + "' '" + directory + "'";
  if (::access("/usr/bin/unshare", X_OK) != 0 ||
      std::system(("/usr/bin/unshare -rm sh -c \"" + remount + "\" 2>/dev/null").c_str()) != 0) {
    why = "no mount namespace of an unprivileged user here (unshare -rm fails), so no read-only mount to test on";
    return std::nullopt;
  }
  return std::vector<std::string>{"/usr/bin/unshare", "-rm", "/bin/sh", "-c", remount + " && exec \"$0\" \"$@\""};
}

// The files in `directory`, each name with a hash of its content.
std::map<std::string, std::size_t> filesIn(const std::string& directory) {
  std::map<std::string, std::size_t> files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    files[entry.path().filename().string()] = std::hash<std::string>{}(fileContent(entry.path().string()));
  }
  return files;
}

class ReadOnlyArchive : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyArchive, IsReadAsItIs) {
  const ReadOnlyCase& c = GetParam();
  TempDir dir;
  const std::string folder = dir.file("archives");
  fs::create_directory(folder);
  const std::string db = folder + "/archive.db";
  ASSERT_EQ(runDump({"--db", db, "--quiet", "samples/pass.kss"}).status, 0);
  std::unique_ptr<ArchiveFile> writer;
  if (c.changesInTheWal) {
    // Another program keeps the archive open: the second capture's beacons
    // stay in the WAL file, not yet in the archive's own.
    writer = std::make_unique<ArchiveFile>(db);
    ASSERT_EQ(writer->value("SELECT count(*) FROM captures"), "1");
    ASSERT_EQ(runDump({"--db", db, "--quiet", "samples/second-station.kss"}).status, 0);
    ASSERT_GT(fs::file_size(db + "-wal"), 0u);
  }
  const DumpRun expected = runDump({"--db", db, "--format", "csv"});
  ASSERT_EQ(expected.status, 0) << expected.err;
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(folder, fs::perms(0755));
  for (const auto& entry : fs::directory_iterator(folder)) fs::permissions(entry.path(), fs::perms(0644));
  const auto before = filesIn(folder);

  std::string why;
  const auto wrapper = readOnlyWrapper(c.how, folder, why);
  if (!wrapper) GTEST_SKIP() << why;
  DumpEnvironment environment;
  environment.wrapper = *wrapper;
  const DumpRun run = runDump({"--db", db, "--format", "csv"}, environment);
  fs::permissions(folder, fs::perms(0755));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected.out);
  EXPECT_EQ(filesIn(folder), before);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ReadOnlyArchive,
    ::testing::Values(ReadOnlyCase{"folder_of_another_user", ReadOnly::FolderOfAnotherUser, false},
                      ReadOnlyCase{"folder_of_another_user_changes_in_the_wal", ReadOnly::FolderOfAnotherUser, true},
                      ReadOnlyCase{"read_only_medium", ReadOnly::Medium, false},
                      ReadOnlyCase{"read_only_medium_changes_in_the_wal", ReadOnly::Medium, true}),
    [](const auto& info) { return info.param.name; });

// Reading makes nothing: an archive that is not there is said so, and an
// empty file is an archive without beacons, left as it is.
TEST(ReadOnlyArchive, ReadingMakesNoArchive) {
  TempDir dir;
  DumpRun run = runDump({"--db", dir.file("none.db")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + dir.file("none.db") + ": File not found\n");
  EXPECT_FALSE(fs::exists(dir.file("none.db")));

  CaptureBuilder().writeTo(dir.file("empty.db"));
  run = runDump({"--db", dir.file("empty.db"), "--format", "csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(fs::file_size(dir.file("empty.db")), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace krvl2::testing
